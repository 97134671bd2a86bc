// The internal menu: the panel's own list over one of the hidden option menus, with a title,
// a close button, a back button inside sub-menus, up to 12 rows and, for longer lists, a footer
// that pages 12 rows at a time. A pick on the top level sets the hidden menu's item and goes
// through valueChanged like a native choice; a pick inside a sub-menu hands over the item itself.
#include "editor/PanelQ44M.h"

#include <algorithm>
#include <string>

namespace r7qx::editor {

using ui::Point;
using ui::Rect;

namespace {

constexpr int32_t kVisibleRows = 12;
constexpr double kRowHeight = 22.0;

} // namespace

Rect PanelQ44M::internalMenuRect(int32_t n) const
{
    const double width = menuAnchor_ == presetMenu_ ? 360.0 : std::max(menuAnchorRect_.width(), 200.0);
    const double height = kRowHeight * std::min(n, kVisibleRows) + (n <= kVisibleRows ? 28.0 : 56.0);
    const double left = std::clamp(menuAnchorRect_.left, 28.0, 1092.0 - width);
    const double top = menuAnchorRect_.bottom + height < 740.0 ? menuAnchorRect_.bottom + 3.0
                                                               : std::max(menuAnchorRect_.top - height - 3.0, 72.0);
    return Rect(left, top, left + width, top + height);
}

void PanelQ44M::drawInternalMenu()
{
    if (!menuAnchor_ || !menuCurrent_ || !context_)
        return;
    ui::OptionMenu* level = menuCurrent_;
    const int32_t n = level->count();
    menuScroll_ = std::clamp(menuScroll_, 0, std::max(n - kVisibleRows, 0));
    const int32_t s = menuScroll_;
    menuRect_ = internalMenuRect(n);
    const Rect r = menuRect_;

    roundBox({18, 28, 34}, {85, 132, 156}, r);
    addRegion(r, nullptr);
    text(menuTitle_, 10, kTextColor, 1, Rect(r.left + 35, r.top + 2, r.right - 32, r.top + 25));
    button(Rect(r.right - 27, r.top + 3, r.right - 4, r.top + 24), "X", false, [this] { closeInternalMenu(); });
    if (!menuStack_.empty())
        button(Rect(r.left + 4, r.top + 3, r.left + 30, r.top + 24), "<", false, [this] {
            const MenuLevel back = menuStack_.back();
            menuStack_.pop_back();
            menuCurrent_ = back.menu;
            menuScroll_ = back.scroll;
            menuTitle_ = back.title;
            invalid();
        });

    const bool topLevel = level == menuAnchor_;
    for (int32_t row = 0; row < std::min(n - s, kVisibleRows); ++row) {
        const int32_t i = s + row;
        const ui::MenuItem* item = level->entry(i);
        if (!item)
            continue;
        const double y = r.top + 27 + kRowHeight * row;
        if (item->separator) {
            line(kSecondaryColor, r.left + 8, y + 10, r.right - 8, y + 10);
        } else if (!item->enabled || item->isTitle) {
            text(item->title, 10, kSecondaryColor, 1, Rect(r.left + 5, y, r.right - 5, y + 21));
        } else {
            // The top level marks the hidden menu's item; a sub-menu marks its checked entry.
            const bool current = topLevel ? i == menuAnchor_->currentIndex() : item->checked;
            button(Rect(r.left + 4, y, r.right - 4, y + 21), item->title + (item->subMenu ? "  >" : ""), current,
                   [this, level, i] { pickMenuEntry(level, i); });
        }
    }

    if (n > kVisibleRows) {
        button(Rect(r.left + 4, r.bottom - 25, r.left + 52, r.bottom - 4), "UP", false,
               [this, s] { menuScroll_ = std::max(s - kVisibleRows, 0); });
        const std::string shown =
            std::to_string(s + 1) + " - " + std::to_string(std::min(s + kVisibleRows, n)) + " / " + std::to_string(n);
        text(shown, 9, kSecondaryColor, 1, Rect(r.left + 50, r.bottom - 25, r.right - 52, r.bottom - 4));
        button(Rect(r.right - 50, r.bottom - 25, r.right - 4, r.bottom - 4), "DOWN", false,
               [this, s, n] { menuScroll_ = std::min(s + kVisibleRows, n - kVisibleRows); });
    }
}

void PanelQ44M::pickMenuEntry(ui::OptionMenu* level, int32_t index)
{
    if (!menuAnchor_ || !level)
        return;
    const ui::MenuItem* item = level->entry(index);
    if (!item || item->separator || !item->enabled || item->isTitle)
        return;
    if (item->subMenu) {
        menuStack_.push_back({menuCurrent_, menuScroll_, menuTitle_});
        menuTitle_ = item->title;
        menuCurrent_ = item->subMenu.get();
        menuScroll_ = 0;
        invalid();
        return;
    }
    ui::OptionMenu* anchor = menuAnchor_;
    const ui::MenuItem chosen = *item; // the menus may be rebuilt by what the choice does
    closeInternalMenu();
    if (level == anchor) {
        anchor->setCurrent(index);
        valueChanged(anchor);
    } else if (state_.presetHooks.menuItemChosen) {
        state_.presetHooks.menuItemChosen(anchor, chosen);
    }
}

} // namespace r7qx::editor
