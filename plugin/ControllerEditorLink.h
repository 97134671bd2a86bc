// The edit controller as the editor sees it (editor/EditorController.h), over ZundelController.
#pragma once

#include "editor/EditorController.h"

namespace Steinberg {
namespace Vst {

// Only a reference is held, so this forward declaration is enough here.
class ZundelController;

// Every override forwards to the single ZundelController it was built with; the link keeps no
// state of its own.
class ControllerEditorLink : public r7qx::editor::EditorController {
public:
    // Only a reference is stored, so the controller must outlive the link.
    explicit ControllerEditorLink(ZundelController& controller) : c(controller) {}

    double getParamNormalized(int32_t id) override;
    bool setParamNormalized(int32_t id, double value) override;
    bool beginEdit(int32_t id) override;
    bool performEdit(int32_t id, double value) override;
    bool endEdit(int32_t id) override;

    // Each send returns false when the key or payload is missing, when the message cannot be
    // built, or when sending does not return kResultOk.
    bool sendBinaryMessage(const char* key, const void* data, uint32_t size) override;
    bool sendIntMessage(const char* key, int64_t value) override;
    bool sendFloatMessage(const char* key, double value) override;

    const uint16_t* heldKeys() const override;
    int32_t randomFlags() const override;
    void setRandomFlags(int32_t flags) override;
    int32_t savedPresetIndex() const override;
    void setSavedPresetIndex(int32_t index) override;
    std::string displayedPresetName() const override;
    void setDisplayedPresetName(const std::string& name) override;
    std::string currentPresetPath() const override;
    void setCurrentPresetPath(const std::string& path) override;
    std::string lastSaveFolder() const override;
    void setLastSaveFolder(const std::string& folder) override;

    void installPatternDisplay(const void* owner, PatternDisplayCallback callback) override;
    void clearPatternDisplay(const void* owner) override;
    bool bankRoundTrip(bool capture, std::vector<uint8_t>& bank) override;

private:
    // A reference member, bound once at construction, so the link cannot be reseated or assigned.
    ZundelController& c;
};

} // namespace Vst
} // namespace Steinberg
