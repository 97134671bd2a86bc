/*
 * Repaint requests and value handling shared by every view and control.
 */
#include "ui/View.h"

#include "ui/Frame.h"

#include <cmath>

namespace r7qx::ui {

void View::invalid()
{
    if (frame_)
        frame_->invalidate();
}

void Control::setValueNormalized(double value)
{
    if (!std::isfinite(value))
        return;
    // Clamps, so 1.5 stores 1.0.
    value_ = value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
}

void Control::valueChanged()
{
    if (listener_)
        listener_->valueChanged(this);
}

} // namespace r7qx::ui
