// The internal menu: the panel's own list over one of the hidden option menus, with a title,
// a close button, a back button inside sub-menus, up to 12 rows and, for longer lists, a footer
// that pages 12 rows at a time. It owns where it lies, the level shown, the way back and the
// scroll; what a pick means is the panel's (see Picks).
#pragma once

#include "ui/OptionMenu.h"
#include "ui/View.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace r7qx::editor {

class PanelPainter;

struct MenuLevel {
    ui::OptionMenu* menu = nullptr;
    int32_t scroll = 0;
    std::string title;
};

class InternalMenu {
public:
    // A pick closes the menu first, then: on the top level, the hidden menu's item is set and
    // `topLevel` gets the menu; inside a sub-menu, `subMenu` gets the item itself (a copy: the
    // menus may be rebuilt by what the choice does).
    struct Picks {
        std::function<void(ui::OptionMenu* anchor)> topLevel;
        std::function<void(ui::OptionMenu* anchor, const ui::MenuItem& item)> subMenu;
    };

    // `owner` is repainted on every change.
    InternalMenu(ui::View& owner, Picks picks);

    // Opens over `menu` (its current item set first) below or above it; a wide menu is 360
    // units wide, others as wide as the hidden menu, at least 200.
    void open(ui::OptionMenu* menu, const std::string& title, bool wide);
    void close();
    bool isOpen() const { return anchor_ != nullptr; }
    // Scrolls by three rows per notch; false when the wheel is not over the open menu.
    bool wheel(const ui::Point& where, double distance);
    // Paints the open menu and adds its regions, which swallow every click inside it.
    void draw(PanelPainter& painter);

    const ui::Rect& rect() const { return rect_; }
    int32_t scroll() const { return scroll_; }

private:
    // Where the menu lies for a level of n entries.
    ui::Rect rectFor(int32_t n) const;
    void pick(ui::OptionMenu* level, int32_t index);

    ui::View& owner_;
    Picks picks_;
    ui::OptionMenu* anchor_ = nullptr;
    ui::OptionMenu* current_ = nullptr;
    std::vector<MenuLevel> stack_;
    ui::Rect anchorRect_;
    ui::Rect rect_;
    double width_ = 200.0;
    std::string title_;
    int32_t scroll_ = 0;
};

} // namespace r7qx::editor
