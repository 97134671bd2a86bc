// The host side of a process call's inputs and outputs: parameter-change queues and event
// lists with fixed capacity, allocated up front so that filling them costs no allocation.
#pragma once

#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <vector>

namespace r7qx::host {

// Holds one parameter's points for one block, sorted by sample offset, in storage sized once at
// construction.
class ParamValueQueue : public Steinberg::Vst::IParamValueQueue {
public:
    // `capacity` fixes how many distinct offsets the queue can hold; the default is 64.
    explicit ParamValueQueue(Steinberg::int32 capacity = 64);
    virtual ~ParamValueQueue();

    // Assigns the queue to parameter `id` and empties it, keeping its storage.
    void reset(Steinberg::Vst::ParamID id);

    //--- IParamValueQueue ---
    Steinberg::Vst::ParamID PLUGIN_API getParameterId() SMTG_OVERRIDE { return id_; }
    Steinberg::int32 PLUGIN_API getPointCount() SMTG_OVERRIDE { return static_cast<Steinberg::int32>(count_); }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                           Steinberg::Vst::ParamValue& value) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) SMTG_OVERRIDE;

    DECLARE_FUNKNOWN_METHODS

private:
    struct Point {
        Steinberg::int32 offset;
        Steinberg::Vst::ParamValue value;
    };
    // Stays as set by the last reset(); it is 0 before any reset.
    Steinberg::Vst::ParamID id_{0};
    // Sized to the capacity at construction and never resized; only the first count_ entries are
    // valid.
    std::vector<Point> points_;
    size_t count_{0};
};

class ParameterChanges : public Steinberg::Vst::IParameterChanges {
public:
    // All queues and their points are allocated here, by default 256 queues of 64 points each,
    // which bounds how many parameters and offsets one block can carry.
    explicit ParameterChanges(Steinberg::int32 maxParameters = 256, Steinberg::int32 pointsPerQueue = 64);
    virtual ~ParameterChanges();

    // Makes every queue available again without freeing or emptying any; each is reset when
    // addParameterData hands it out.
    void clear() { used_ = 0; }
    // Convenience for the host side: adds a point to the parameter's queue.
    bool add(Steinberg::Vst::ParamID id, Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value);

    //--- IParameterChanges ---
    Steinberg::int32 PLUGIN_API getParameterCount() SMTG_OVERRIDE { return static_cast<Steinberg::int32>(used_); }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) SMTG_OVERRIDE;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) SMTG_OVERRIDE;

    DECLARE_FUNKNOWN_METHODS

private:
    std::vector<Steinberg::IPtr<ParamValueQueue>> queues_;
    // Number of queues in use, in the order addParameterData handed them out; queues at or past
    // this index are spare.
    size_t used_{0};
};

class EventList : public Steinberg::Vst::IEventList {
public:
    // Preallocates `capacity` events, 1024 by default; addEvent fails once that many are stored.
    explicit EventList(Steinberg::int32 capacity = 1024);
    virtual ~EventList();

    // Only the count is reset, so the events stay allocated for the next block.
    void clear() { count_ = 0; }
    // begin and end span just the stored events, so a range-for visits exactly count_ events.
    const Steinberg::Vst::Event* begin() const { return events_.data(); }
    const Steinberg::Vst::Event* end() const { return events_.data() + count_; }
    size_t size() const { return count_; }

    bool addNoteOn(Steinberg::int32 sampleOffset, Steinberg::int16 channel, Steinberg::int16 pitch, float velocity);
    bool addNoteOff(Steinberg::int32 sampleOffset, Steinberg::int16 channel, Steinberg::int16 pitch,
                    float velocity = 0.f);

    //--- IEventList ---
    Steinberg::int32 PLUGIN_API getEventCount() SMTG_OVERRIDE { return static_cast<Steinberg::int32>(count_); }
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) SMTG_OVERRIDE;

    DECLARE_FUNKNOWN_METHODS

private:
    std::vector<Steinberg::Vst::Event> events_;
    size_t count_{0};
};

} // namespace r7qx::host
