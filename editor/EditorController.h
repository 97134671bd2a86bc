// The edit controller as the editor sees it: parameter values, the host's edit brackets, one-
// attribute messages to the processor, and the fields the controller keeps for the editor.
// The plug-in implements it over its edit controller; tests implement it with a recorder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace r7qx::editor {

class EditorController {
public:
    virtual ~EditorController() = default;

    // Parameter values (normalized). The setters return false where the controller refuses
    // (an unregistered id).
    virtual double getParamNormalized(int32_t id) = 0;
    virtual bool setParamNormalized(int32_t id, double value) = 0;
    // The host's edit brackets (automation write and undo).
    virtual bool beginEdit(int32_t id) = 0;
    virtual bool performEdit(int32_t id, double value) = 0;
    virtual bool endEdit(int32_t id) = 0;

    // Messages to the processor: message id "BinaryMessage", "IntMessage" or "FloatMessage"
    // with one attribute named `key`. The processor handles them before the call returns.
    // False when nothing could be sent (no connection, an empty binary payload).
    virtual bool sendBinaryMessage(const char* key, const void* data, uint32_t size) = 0;
    virtual bool sendIntMessage(const char* key, int64_t value) = 0;
    virtual bool sendFloatMessage(const char* key, double value) = 0;

    // The processor's held-note mask as last received: 128 words, non-zero while a note is held.
    virtual const uint16_t* heldKeys() const = 0;
    virtual int32_t randomFlags() const = 0;
    virtual void setRandomFlags(int32_t flags) = 0;
    virtual int32_t savedPresetIndex() const = 0;
    virtual void setSavedPresetIndex(int32_t index) = 0;
    virtual std::string displayedPresetName() const = 0;
    virtual void setDisplayedPresetName(const std::string& name) = 0;
    // The two path strings: the current preset file and the folder the save dialog offers.
    virtual std::string currentPresetPath() const = 0;
    virtual void setCurrentPresetPath(const std::string& path) = 0;
    virtual std::string lastSaveFolder() const = 0;
    virtual void setLastSaveFolder(const std::string& folder) = 0;

    // Receives each "PatternData" payload (the record, then the pattern name). Installing
    // replaces any earlier callback; clearing removes it only when `owner` installed it, so a
    // second view that closes does not cut off the one that is open.
    using PatternDisplayCallback = std::function<void(const uint8_t* payload, uint32_t size)>;
    virtual void installPatternDisplay(const void* owner, PatternDisplayCallback callback) = 0;
    virtual void clearPatternDisplay(const void* owner) = 0;

    // The bank exchange of the preset browser: with `capture` the processor's bank is read
    // into `bank`, otherwise `bank` is restored. True when the processor confirmed it.
    virtual bool bankRoundTrip(bool capture, std::vector<uint8_t>& bank) = 0;
};

} // namespace r7qx::editor
