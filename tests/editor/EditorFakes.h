// Stand-ins for the editor's neighbours: a controller that records every edit and message, a
// headless window, and an interface-scale store that counts writes.
#pragma once

#include "editor/EditorController.h"
#include "editor/InterfaceScaleStore.h"
#include "ui/Frame.h"
#include "ui/PlatformWindow.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace r7qx::editor::test {

// One record per send call. `type` names the method used. Only binary sends fill `bytes`, and only
// int and float sends fill `number`.
struct SentMessage {
    std::string type; // "BinaryMessage", "IntMessage", "FloatMessage"
    std::string key;
    std::vector<uint8_t> bytes;
    double number = 0.0;

    // Reads the index-th 4-byte word in host byte order, or returns 0 when the bytes stop short.
    // With 16 bytes, index 3 reads bytes 12–15, while index 4 would need 20 bytes and gives 0.
    uint32_t u32(size_t index) const
    {
        uint32_t v = 0;
        if (bytes.size() >= (index + 1) * 4)
            std::memcpy(&v, bytes.data() + index * 4, 4);
        return v;
    }
};

// Only setParamNormalized writes `values`. performEdit is logged but leaves `values` alone, so
// getParamNormalized reflects set calls only.
class FakeController : public EditorController {
public:
    // Edits as text: "begin 3", "set 3 0.500", "perform 3 0.500", "end 3".
    std::vector<std::string> edits;
    std::vector<SentMessage> messages;
    // Ids never set read back as 0.0.
    std::map<int32_t, double> values;
    // Called for every message (a stand-in for the processor's synchronous reply).
    std::function<void(const SentMessage&)> onMessage;

    // Zero-initialised and handed out by heldKeys, so a test marks a key as held by writing into
    // it.
    uint16_t keys[128]{};
    int32_t flags = 1;
    int32_t presetIndex = -1;
    std::string displayedName = "Init R7QX";
    std::string presetPath, saveFolder;
    // The newest installer's callback (the controller keeps every open view's).
    PatternDisplayCallback patternDisplay;
    // Holds at most one entry per owner, because each install first clears that owner; the newest
    // entry is at the back.
    std::vector<std::pair<const void*, PatternDisplayCallback>> patternDisplays;

    // rfind at position 0 is a prefix test, so "set 3" also matches "set 31 …"; end the prefix
    // with a space to pick a single id.
    std::vector<std::string> editsOf(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& e : edits)
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
    std::vector<SentMessage> messagesWithKey(const std::string& key) const
    {
        std::vector<SentMessage> out;
        for (const auto& m : messages)
            if (m.key == key)
                out.push_back(m);
        return out;
    }

    double getParamNormalized(int32_t id) override
    {
        auto it = values.find(id);
        return it == values.end() ? 0.0 : it->second;
    }
    bool setParamNormalized(int32_t id, double value) override
    {
        // Values are logged at three decimals, so 1/3 appears as "0.333" while `values` keeps the
        // full double.
        edits.push_back("set " + std::to_string(id) + " " + format(value));
        values[id] = value;
        return true;
    }
    bool beginEdit(int32_t id) override
    {
        edits.push_back("begin " + std::to_string(id));
        return true;
    }
    bool performEdit(int32_t id, double value) override
    {
        edits.push_back("perform " + std::to_string(id) + " " + format(value));
        return true;
    }
    bool endEdit(int32_t id) override
    {
        edits.push_back("end " + std::to_string(id));
        return true;
    }
    bool sendBinaryMessage(const char* key, const void* data, uint32_t size) override
    {
        // The key is copied into a string and the payload byte for byte, so the caller's buffer
        // may change after the call.
        SentMessage m{"BinaryMessage", key, {}, 0.0};
        m.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        return record(m);
    }
    bool sendIntMessage(const char* key, int64_t value) override
    {
        // The int64 is stored as a double, which is exact up to 2^53.
        return record({"IntMessage", key, {}, static_cast<double>(value)});
    }
    bool sendFloatMessage(const char* key, double value) override { return record({"FloatMessage", key, {}, value}); }

    const uint16_t* heldKeys() const override { return keys; }
    int32_t randomFlags() const override { return flags; }
    void setRandomFlags(int32_t f) override { flags = f; }
    int32_t savedPresetIndex() const override { return presetIndex; }
    void setSavedPresetIndex(int32_t index) override { presetIndex = index; }
    std::string displayedPresetName() const override { return displayedName; }
    void setDisplayedPresetName(const std::string& name) override { displayedName = name; }
    std::string currentPresetPath() const override { return presetPath; }
    void setCurrentPresetPath(const std::string& path) override { presetPath = path; }
    std::string lastSaveFolder() const override { return saveFolder; }
    void setLastSaveFolder(const std::string& folder) override { saveFolder = folder; }
    void installPatternDisplay(const void* owner, PatternDisplayCallback callback) override
    {
        // Reinstalling for the same owner drops its old entry, so that owner's callback moves to
        // the back and becomes the newest.
        clearPatternDisplay(owner);
        patternDisplays.emplace_back(owner, std::move(callback));
        patternDisplay = patternDisplays.back().second;
    }
    void clearPatternDisplay(const void* owner) override
    {
        for (auto it = patternDisplays.begin(); it != patternDisplays.end(); ++it)
            if (it->first == owner) {
                patternDisplays.erase(it);
                // Removes the first match only, then falls back to the newest remaining callback,
                // or null when none is left.
                patternDisplay = patternDisplays.empty() ? nullptr : patternDisplays.back().second;
                return;
            }
    }
    // Always reports failure and leaves the buffer untouched.
    bool bankRoundTrip(bool, std::vector<uint8_t>&) override { return false; }

    static std::string format(double v)
    {
        char s[32];
        std::snprintf(s, sizeof(s), "%.3f", v);
        return s;
    }

private:
    // The message is stored before onMessage runs, so the callback already finds it in `messages`.
    bool record(const SentMessage& m)
    {
        messages.push_back(m);
        if (onMessage)
            onMessage(messages.back());
        return true;
    }
};

// A window without a display: paints into an image when asked.
struct WindowLog {
    // One entry per setSize call, in call order.
    std::vector<std::pair<int, int>> sizes;
    int paints = 0;
    int windowsMade = 0;
    // Counts up in the constructor and down in the destructor, while windowsMade only counts up;
    // together they show whether every window was destroyed.
    int windowsAlive = 0;
};

// Holds references, so the frame and the log must outlive the window.
class HeadlessWindow : public ui::PlatformWindow {
public:
    HeadlessWindow(ui::Frame& frame, WindowLog& log) : frame_(frame), log_(log)
    {
        ++log_.windowsMade;
        ++log_.windowsAlive;
    }
    ~HeadlessWindow() override { --log_.windowsAlive; }
    // -1: there is no descriptor to poll.
    int eventDescriptor() const override { return -1; }
    void processEvents() override { paintIfNeeded(); }
    // Renders only while the frame is dirty, so `paints` counts real renders rather than calls.
    void paintIfNeeded() override
    {
        if (frame_.isDirty()) {
            frame_.render();
            ++log_.paints;
        }
    }
    void setSize(int w, int h) override { log_.sizes.push_back({w, h}); }
    void cancelPress() override { frame_.mouseCancel(); }

private:
    ui::Frame& frame_;
    WindowLog& log_;
};

class CountingScaleStore : public InterfaceScaleStore {
public:
    // A save always succeeds, and the next read returns the saved scale.
    explicit CountingScaleStore(double stored = 1.0) : stored(stored) {}
    double readInterfaceScale() override
    {
        ++reads;
        return stored;
    }
    bool saveInterfaceScale(double scale) override
    {
        ++writes;
        stored = scale;
        return true;
    }
    double stored;
    int reads = 0;
    int writes = 0;
};

} // namespace r7qx::editor::test
