/*
 * Thin forwarding to the EditorController. Every call first checks for a controller, and where it
 * applies for the key and data pointers, and returns false or 0.0 when one is missing. setValue
 * clamps the value, updates the controller's value and then calls performEdit, stopping at the
 * first step that fails. sendU32 packs its value into four bytes and goes through sendBinary.
 */
#include "editor/UiMessenger.h"

#include <cmath>

namespace r7qx::editor {

double UiMessenger::getValue(int32_t id) const
{
    return controller_ ? controller_->getParamNormalized(id) : 0.0;
}

bool UiMessenger::setValue(int32_t id, double value) const
{
    if (!controller_ || !std::isfinite(value))
        return false;
    // Example: 1.3 becomes 1.0 and -0.2 becomes 0.0. NaN and infinity were already refused above,
    // so the comparisons never see them.
    value = value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
    if (!controller_->setParamNormalized(id, value))
        return false;
    return controller_->performEdit(id, value);
}

bool UiMessenger::sendBinary(const char* key, const void* data, uint32_t size) const
{
    // A zero size may come with a null pointer, but a positive size needs data.
    if (!controller_ || !key || (size > 0 && !data))
        return false;
    return controller_->sendBinaryMessage(key, data, size);
}

bool UiMessenger::sendInt(const char* key, int64_t value) const
{
    return controller_ && key ? controller_->sendIntMessage(key, value) : false;
}

bool UiMessenger::sendFloat(const char* key, float value) const
{
    return controller_ && key ? controller_->sendFloatMessage(key, static_cast<double>(value)) : false;
}

bool UiMessenger::sendU32(const char* key, uint32_t value) const
{
    // Least significant byte first, whatever the machine's byte order: 0x01020304 goes out as 04
    // 03 02 01.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return sendBinary(key, bytes, sizeof(bytes));
}

} // namespace r7qx::editor
