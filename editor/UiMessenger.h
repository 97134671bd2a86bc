// The panel's way to the controller: parameter values through the controller (and the host's
// performEdit), commands as one-attribute messages. A small value object; without a controller
// every call does nothing and returns false or 0.
#pragma once

#include "editor/EditorController.h"

#include <cstdint>

namespace r7qx::editor {

class UiMessenger {
public:
    explicit UiMessenger(EditorController* controller = nullptr) : controller_(controller) {}

    double getValue(int32_t id) const;
    // Sets the controller's value, then tells the host (performEdit). Values are clamped to
    // [0, 1]; a non-finite value is refused.
    bool setValue(int32_t id, double value) const;

    bool sendBinary(const char* key, const void* data, uint32_t size) const;
    bool sendInt(const char* key, int64_t value) const;
    bool sendFloat(const char* key, float value) const;
    // A 4-byte little-endian u32 as a binary message ("needUpdateDisplay", requests).
    bool sendU32(const char* key, uint32_t value) const;

    EditorController* controller() const { return controller_; }

private:
    EditorController* controller_;
};

} // namespace r7qx::editor
