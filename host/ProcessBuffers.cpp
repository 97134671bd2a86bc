/*
 * Implements the fixed-capacity parameter queues and event list that a process call reads and the
 * plug-in may write. Storage is sized in the constructors. After that, adding data only moves a
 * count within vectors that never grow, and a full container returns a failure instead of
 * allocating. ParameterChanges hands out its preallocated queues in order and resets each one as
 * it is handed out, so clear() alone makes the whole set reusable for the next block.
 */
#include "host/ProcessBuffers.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace r7qx::host {

//------------------------------------------------------------------------
ParamValueQueue::ParamValueQueue(int32 capacity)
    : points_(static_cast<size_t>(capacity)){FUNKNOWN_CTOR} ParamValueQueue::~ParamValueQueue(){
          FUNKNOWN_DTOR} IMPLEMENT_FUNKNOWN_METHODS(ParamValueQueue, IParamValueQueue, IParamValueQueue::iid)

          void ParamValueQueue::reset(ParamID id)
{
    // Only the count is reset; the points_ storage stays allocated for reuse.
    id_ = id;
    count_ = 0;
}

tresult PLUGIN_API ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value)
{
    if (index < 0 || static_cast<size_t>(index) >= count_)
        return kResultFalse;
    sampleOffset = points_[static_cast<size_t>(index)].offset;
    value = points_[static_cast<size_t>(index)].value;
    return kResultTrue;
}

tresult PLUGIN_API ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index)
{
    // Points stay ordered by offset; a point at an existing offset replaces its value.
    size_t pos = 0;
    // Example: with offsets [0, 32], adding 16 stops at pos 1, shifts 32 to slot 2 and returns
    // index 1; adding 32 again only replaces that value.
    while (pos < count_ && points_[pos].offset < sampleOffset)
        ++pos;
    if (pos < count_ && points_[pos].offset == sampleOffset) {
        points_[pos].value = value;
        index = static_cast<int32>(pos);
        return kResultTrue;
    }
    // A full queue still accepts a point at an offset it already holds, which is handled above;
    // only a new offset fails.
    if (count_ >= points_.size())
        return kResultFalse;
    for (size_t i = count_; i > pos; --i)
        points_[i] = points_[i - 1];
    points_[pos] = {sampleOffset, value};
    ++count_;
    index = static_cast<int32>(pos);
    return kResultTrue;
}

//------------------------------------------------------------------------
ParameterChanges::ParameterChanges(int32 maxParameters, int32 pointsPerQueue)
{
    FUNKNOWN_CTOR
    for (int32 i = 0; i < maxParameters; ++i)
        queues_.emplace_back(new ParamValueQueue(pointsPerQueue), false);
}
ParameterChanges::~ParameterChanges(){FUNKNOWN_DTOR} IMPLEMENT_FUNKNOWN_METHODS(ParameterChanges, IParameterChanges,
                                                                                IParameterChanges::iid)

    IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index)
{
    if (index < 0 || static_cast<size_t>(index) >= used_)
        return nullptr;
    return queues_[static_cast<size_t>(index)];
}

IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index)
{
    // Because of this linear search by id, a parameter added twice in one block gets the same
    // queue and index both times.
    for (size_t i = 0; i < used_; ++i) {
        if (queues_[i]->getParameterId() == id) {
            index = static_cast<int32>(i);
            return queues_[i];
        }
    }
    if (used_ >= queues_.size())
        return nullptr;
    // Resetting here drops the points a reused queue kept from the block before clear().
    queues_[used_]->reset(id);
    index = static_cast<int32>(used_);
    return queues_[used_++];
}

bool ParameterChanges::add(ParamID id, int32 sampleOffset, ParamValue value)
{
    int32 index = 0;
    auto* queue = addParameterData(id, index);
    int32 pointIndex = 0;
    // False when every queue is in use by other parameters, or when the queue is full and the
    // offset is new.
    return queue && queue->addPoint(sampleOffset, value, pointIndex) == kResultTrue;
}

//------------------------------------------------------------------------
EventList::EventList(int32 capacity)
    : events_(static_cast<size_t>(capacity)){FUNKNOWN_CTOR} EventList::~EventList(){
          FUNKNOWN_DTOR} IMPLEMENT_FUNKNOWN_METHODS(EventList, IEventList, IEventList::iid)

          tresult PLUGIN_API EventList::getEvent(int32 index, Event & e)
{
    // Unlike ParamValueQueue::getPoint, an out-of-range index yields kInvalidArgument rather than
    // kResultFalse.
    if (index < 0 || static_cast<size_t>(index) >= count_)
        return kInvalidArgument;
    e = events_[static_cast<size_t>(index)];
    return kResultTrue;
}

tresult PLUGIN_API EventList::addEvent(Event& e)
{
    if (count_ >= events_.size())
        return kResultFalse;
    events_[count_++] = e;
    return kResultTrue;
}

bool EventList::addNoteOn(int32 sampleOffset, int16 channel, int16 pitch, float velocity)
{
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = sampleOffset;
    e.type = Event::kNoteOnEvent;
    e.noteOn.channel = channel;
    e.noteOn.pitch = pitch;
    e.noteOn.velocity = velocity;
    // A noteId of -1 means the event carries no note id; these helpers always target bus 0.
    e.noteOn.noteId = -1;
    return addEvent(e) == kResultTrue;
}

bool EventList::addNoteOff(int32 sampleOffset, int16 channel, int16 pitch, float velocity)
{
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = sampleOffset;
    e.type = Event::kNoteOffEvent;
    e.noteOff.channel = channel;
    e.noteOff.pitch = pitch;
    e.noteOff.velocity = velocity;
    e.noteOff.noteId = -1;
    return addEvent(e) == kResultTrue;
}

} // namespace r7qx::host
