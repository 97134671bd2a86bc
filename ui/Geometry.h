// Value types of the editor's drawing layer: colours, points, rectangles, mouse buttons and
// modifiers, key events. Coordinates are view units (the frame's zoom is applied on output and
// divided out of input).
#pragma once

#include <cstdint>

namespace r7qx::ui {

struct Color {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    constexpr Color() = default;
    constexpr Color(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha = 255) : r(red), g(green), b(blue), a(alpha)
    {}
    constexpr bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    constexpr bool operator!=(const Color& o) const { return !(*this == o); }
};

struct Point {
    double x = 0.0, y = 0.0;
    constexpr Point() = default;
    constexpr Point(double px, double py) : x(px), y(py) {}
    constexpr Point operator+(const Point& o) const { return {x + o.x, y + o.y}; }
    constexpr Point operator-(const Point& o) const { return {x - o.x, y - o.y}; }
    constexpr bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

// (left, top, right, bottom); a point is inside when left <= x < right and top <= y < bottom.
struct Rect {
    double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;
    constexpr Rect() = default;
    constexpr Rect(double l, double t, double r, double b) : left(l), top(t), right(r), bottom(b) {}
    static constexpr Rect fromSize(double x, double y, double w, double h) { return {x, y, x + w, y + h}; }

    constexpr double width() const { return right - left; }
    constexpr double height() const { return bottom - top; }
    constexpr Point center() const { return {(left + right) * 0.5, (top + bottom) * 0.5}; }
    constexpr bool empty() const { return !(right > left && bottom > top); }
    constexpr bool contains(const Point& p) const { return left <= p.x && p.x < right && top <= p.y && p.y < bottom; }
    constexpr Rect offset(double dx, double dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    constexpr Rect inset(double dx, double dy) const { return {left + dx, top + dy, right - dx, bottom - dy}; }
    constexpr bool operator==(const Rect& o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    constexpr bool operator!=(const Rect& o) const { return !(*this == o); }
};

// Mouse buttons and modifiers of one mouse event, as bits.
namespace buttons {
constexpr uint32_t kLeft = 1u << 0;
constexpr uint32_t kMiddle = 1u << 1;
constexpr uint32_t kRight = 1u << 2;
constexpr uint32_t kButton4 = 1u << 3; // the "back" extra button (X button 8)
constexpr uint32_t kButton5 = 1u << 4; // the "forward" extra button (X button 9)
constexpr uint32_t kDoubleClick = 1u << 5;
constexpr uint32_t kShift = 1u << 6;
constexpr uint32_t kControl = 1u << 7;
constexpr uint32_t kAlt = 1u << 8;

constexpr uint32_t kMouseButtons = kLeft | kMiddle | kRight | kButton4 | kButton5;
constexpr uint32_t kModifiers = kShift | kControl | kAlt;
} // namespace buttons

enum class MouseResult { NotHandled, Handled };

enum class VirtualKey : uint8_t {
    None, // a character key: see KeyEvent::character
    Backspace,
    Delete,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    Return,
    Escape,
    Tab,
};

struct KeyEvent {
    uint32_t character = 0; // Unicode code point of a character key, 0 for other keys
    VirtualKey key = VirtualKey::None;
    uint32_t modifiers = 0; // buttons::kShift / kControl / kAlt
};

} // namespace r7qx::ui
