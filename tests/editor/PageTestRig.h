// A panel in a headless frame over a recording controller: the page tests click, drag and
// paint through the frame as a window would, and read back every edit and message.
#pragma once

#include "editor/EditorController.h"
#include "PanelTestAccess.h"
#include "editor/PanelQ44M.h"
#include "params/ParamTable.h"
#include "ui/Frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace r7qx::editor::test {

// One entry of the controller's log, with only the fields its kind uses set. Edits use id, and
// performEdit also uses value. Messages use key plus bytes, integer or value.
struct Recorded {
    enum Kind { Begin, Perform, End, Binary, Int, Float } kind = Begin;
    int32_t id = -1;
    double value = 0.0;
    std::string key;
    std::vector<uint8_t> bytes;
    int64_t integer = 0;
};

// Implements the controller as plain storage plus a log. The edit calls and the three message
// kinds append a Recorded and report success; the other overrides read and write the fields below.
class RecordingController : public EditorController {
public:
    RecordingController()
    {
        // Starts every parameter at its table's initial value, so pages paint as a fresh instance
        // would.
        for (int32_t id = 0; id < kNumParams; ++id)
            values[id] = paramTable()[id].initialValue;
    }

    // Out-of-range ids read as 0.0 and are refused on write. Neither reads nor writes enter the
    // log, which holds only edits and messages.
    double getParamNormalized(int32_t id) override { return id >= 0 && id < kNumParams ? values[id] : 0.0; }
    bool setParamNormalized(int32_t id, double value) override
    {
        if (id < 0 || id >= kNumParams)
            return false;
        values[id] = value;
        return true;
    }
    bool beginEdit(int32_t id) override { return record(edit(Recorded::Begin, id, 0.0)); }
    bool performEdit(int32_t id, double value) override { return record(edit(Recorded::Perform, id, value)); }
    bool endEdit(int32_t id) override { return record(edit(Recorded::End, id, 0.0)); }
    bool sendBinaryMessage(const char* key, const void* data, uint32_t size) override
    {
        Recorded r = edit(Recorded::Binary, -1, 0.0);
        r.key = key;
        r.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        return record(r);
    }
    bool sendIntMessage(const char* key, int64_t value) override
    {
        Recorded r = edit(Recorded::Int, -1, 0.0);
        r.key = key;
        r.integer = value;
        return record(r);
    }
    bool sendFloatMessage(const char* key, double value) override
    {
        Recorded r = edit(Recorded::Float, -1, 0.0);
        r.key = key;
        r.value = value;
        return record(r);
    }
    const uint16_t* heldKeys() const override { return held; }
    int32_t randomFlags() const override { return flags; }
    void setRandomFlags(int32_t f) override { flags = f; }
    int32_t savedPresetIndex() const override { return presetIndex; }
    void setSavedPresetIndex(int32_t index) override { presetIndex = index; }
    std::string displayedPresetName() const override { return presetName; }
    void setDisplayedPresetName(const std::string& name) override { presetName = name; }
    std::string currentPresetPath() const override { return presetPath; }
    void setCurrentPresetPath(const std::string& path) override { presetPath = path; }
    std::string lastSaveFolder() const override { return saveFolder; }
    void setLastSaveFolder(const std::string& folder) override { saveFolder = folder; }
    void installPatternDisplay(const void* o, PatternDisplayCallback cb) override
    {
        owner = o;
        display = std::move(cb);
    }
    // The display is cleared only for the owner that installed it, so an older owner's call leaves
    // a newer callback in place.
    void clearPatternDisplay(const void* o) override
    {
        if (o == owner)
            display = nullptr;
    }
    // Bank round trips always report failure here.
    bool bankRoundTrip(bool, std::vector<uint8_t>&) override { return false; }

    // The recorded traffic.
    std::vector<Recorded> log;
    // Normalised values by parameter id; PageRig::setParam writes them directly, without any
    // logged edit.
    double values[kNumParams]{};
    uint16_t held[128]{};
    int32_t flags = 1;
    int32_t presetIndex = -1;
    std::string presetName = "Init R7QX";
    std::string presetPath;
    std::string saveFolder;
    const void* owner = nullptr;
    PatternDisplayCallback display;

    // The performEdit values in order, one per complete edit.
    std::vector<std::pair<int32_t, double>> performed() const
    {
        std::vector<std::pair<int32_t, double>> out;
        for (const Recorded& r : log)
            if (r.kind == Recorded::Perform)
                out.emplace_back(r.id, r.value);
        return out;
    }
    // Relies on the enum order, where Binary, Int and Float come after End. The pointers point
    // into log and go stale once log grows or is cleared.
    std::vector<const Recorded*> messages() const
    {
        std::vector<const Recorded*> out;
        for (const Recorded& r : log)
            if (r.kind >= Recorded::Binary)
                out.push_back(&r);
        return out;
    }
    // Every begin has its end, for the same id, with no other begin in between.
    bool editsBalanced() const
    {
        // Holds the id of the open edit, or -1 when none is open. A perform or end for any other
        // id, or a second begin, fails the check: for example, Begin 3 followed by Perform 4
        // returns false.
        int32_t open = -1;
        for (const Recorded& r : log) {
            if (r.kind == Recorded::Begin) {
                if (open >= 0)
                    return false;
                open = r.id;
            } else if (r.kind == Recorded::Perform) {
                if (open != r.id)
                    return false;
            } else if (r.kind == Recorded::End) {
                if (open != r.id)
                    return false;
                open = -1;
            }
        }
        // An edit still open at the end of the log also fails.
        return open < 0;
    }

private:
    static Recorded edit(Recorded::Kind kind, int32_t id, double value)
    {
        Recorded r;
        r.kind = kind;
        r.id = id;
        r.value = value;
        return r;
    }
    bool record(Recorded r)
    {
        log.push_back(std::move(r));
        return true;
    }
};

// Reads four bytes at offset at in host byte order. The caller must keep at + 4 within b.
inline uint32_t u32At(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

class PageRig {
public:
    // The frame is exactly the panel's size. Native controls are made before the first paint. The
    // manual opener is replaced by a counter that reports success.
    PageRig() : frame(ui::Rect(0, 0, PanelQ44M::kWidth, PanelQ44M::kHeight))
    {
        panel = frame.emplaceView<PanelQ44M>(&controller);
        panel->createNativeControls();
        panelState(*panel).userManualOpener = [this] {
            ++manualOpened;
            return true;
        };
        // Painting once here builds the hit regions, so a test may click straight away.
        paint();
    }

    // Paints once, which rebuilds the regions that the next click hits.
    ui::Image paint() { return frame.render(); }

    // Writes the controller's value directly: no edit is logged and no handler runs.
    void setParam(int32_t id, double value) { controller.values[id] = value; }
    void arpMode() { setParam(pid::SyncType, 1.0); }
    void midiInMode() { setParam(pid::SyncType, 2.0 / 3.0); }

    // extra ORs further button or modifier bits onto the pressed button.
    void press(double x, double y, bool right = false, uint32_t extra = 0)
    {
        paint();
        // Each press moves the clock on by 1000 ms, so successive presses from this rig are never
        // paired into a double-click.
        clock += 1000; // never a double-click unless asked for
        frame.mouseDown({x, y}, (right ? ui::buttons::kRight : ui::buttons::kLeft) | extra, clock);
    }
    void moveTo(double x, double y, uint32_t buttonState = ui::buttons::kLeft)
    {
        frame.mouseMoved({x, y}, buttonState);
    }
    void release(double x, double y, bool right = false)
    {
        frame.mouseUp({x, y}, right ? ui::buttons::kRight : ui::buttons::kLeft);
        // Painting after the release keeps the regions in step with whatever the release changed.
        paint();
    }
    void click(double x, double y, bool right = false)
    {
        press(x, y, right);
        release(x, y, right);
    }
    // Two left presses 100 ms apart: the frame makes the second a double-click.
    void doubleClick(double x, double y)
    {
        click(x, y);
        paint();
        // Uses clock + 100 without advancing clock, so a later press still lands 1000 ms after the
        // first one.
        frame.mouseDown({x, y}, ui::buttons::kLeft, clock + 100);
        release(x, y);
    }
    // Drops the log only; parameter values, held keys and preset fields stay.
    void clear() { controller.log.clear(); }

    // A "PatternData" payload with the given pattern, length and notes for its first steps.
    void showPattern(uint32_t pattern, uint32_t length, const std::vector<uint32_t>& notes = {},
                     uint32_t currentStep = 0)
    {
        PatternDataRecord record;
        record.patternIndex = pattern;
        record.length = length;
        record.stepIndex = currentStep;
        // At most 64 notes are copied; steps beyond the list keep the record's defaults.
        for (size_t i = 0; i < notes.size() && i < 64; ++i)
            record.steps[i].note = notes[i];
        const std::vector<uint8_t> payload = record.serialize();
        panel->showPatternData(payload.data(), static_cast<uint32_t>(payload.size()));
    }

    RecordingController controller;
    ui::Frame frame;
    PanelQ44M* panel = nullptr;
    uint64_t clock = 1000;
    int manualOpened = 0;
};

} // namespace r7qx::editor::test
