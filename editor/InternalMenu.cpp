// The internal menu: a pick on the top level sets the hidden menu's item and goes through the
// panel like a native choice; a pick inside a sub-menu hands over the item itself.
#include "editor/InternalMenu.h"

#include "editor/PanelPainter.h"

#include <algorithm>
#include <string>

namespace r7qx::editor {

using ui::Point;
using ui::Rect;

namespace {

// Rows per page; a level with more entries gets the paging footer.
constexpr int32_t kVisibleRows = 12;
constexpr double kRowHeight = 22.0;
constexpr int32_t kWheelRows = 3;

} // namespace

InternalMenu::InternalMenu(ui::View& owner, Picks picks) : owner_(owner), picks_(std::move(picks)) {}

void InternalMenu::open(ui::OptionMenu* menu, const std::string& title, bool wide)
{
    if (!menu)
        return;
    // anchor_ marks the top level for the menu's lifetime, while current_ follows sub-menus.
    anchor_ = current_ = menu;
    title_ = title;
    // The hidden menu's rectangle is captured here, so placement stays fixed for as long as the
    // menu is open.
    anchorRect_ = menu->viewSize();
    // For example, a hidden menu 150 units wide gives a 200-wide internal menu; a wide one is
    // always 360.
    width_ = wide ? 360.0 : std::max(anchorRect_.width(), 200.0);
    // Set at open so that wheel() can hit-test before the first draw.
    rect_ = rectFor(menu->count());
    owner_.invalid();
}

void InternalMenu::close()
{
    anchor_ = nullptr;
    current_ = nullptr;
    // Dropping the stack and scroll means the next open starts at the top level, row 0.
    stack_.clear();
    scroll_ = 0;
    owner_.invalid();
}

bool InternalMenu::wheel(const Point& where, double distance)
{
    if (!anchor_ || !current_ || !rect_.contains(where))
        return false;
    // A positive distance scrolls back three rows. With 30 entries maxScroll is 18, so scroll
    // stays within 0..18.
    const int32_t step = distance > 0 ? -kWheelRows : kWheelRows;
    const int32_t maxScroll = std::max(current_->count() - kVisibleRows, 0);
    scroll_ = std::clamp(scroll_ + step, 0, maxScroll);
    owner_.invalid();
    return true;
}

Rect InternalMenu::rectFor(int32_t n) const
{
    // Five entries give 22·5+28 = 138 units; twenty give 22·12+56 = 320, the extra 28 holding the
    // footer.
    const double height = kRowHeight * std::min(n, kVisibleRows) + (n <= kVisibleRows ? 28.0 : 56.0);
    // Keeps the menu between x 28 and 1092 − width.
    const double left = std::clamp(anchorRect_.left, 28.0, 1092.0 - width_);
    // Opens 3 units below the hidden menu if it ends above y 740, otherwise 3 units above it, but
    // never higher than y 72.
    const double top =
        anchorRect_.bottom + height < 740.0 ? anchorRect_.bottom + 3.0 : std::max(anchorRect_.top - height - 3.0, 72.0);
    return Rect(left, top, left + width_, top + height);
}

void InternalMenu::draw(PanelPainter& painter)
{
    if (!anchor_ || !current_ || !painter.context())
        return;
    ui::OptionMenu* level = current_;
    const int32_t n = level->count();
    // Clamped again because the level may have shrunk since the last scroll.
    scroll_ = std::clamp(scroll_, 0, std::max(n - kVisibleRows, 0));
    // Copied so the paging buttons compute from the scroll shown when they were painted.
    const int32_t s = scroll_;
    rect_ = rectFor(n);
    const Rect r = rect_;
    const ui::Color text = PanelPainter::kTextColor;
    const ui::Color secondary = PanelPainter::kSecondaryColor;

    painter.roundBox({18, 28, 34}, {85, 132, 156}, r);
    // A region with no action over the whole menu, added before the buttons, so clicks between
    // rows still land on the menu.
    painter.addRegion(r, nullptr);
    painter.text(title_, 10, text, 1, Rect(r.left + 35, r.top + 2, r.right - 32, r.top + 25));
    painter.button(Rect(r.right - 27, r.top + 3, r.right - 4, r.top + 24), "X", false, [this] { close(); });
    if (!stack_.empty())
        painter.button(Rect(r.left + 4, r.top + 3, r.left + 30, r.top + 24), "<", false, [this] {
            const MenuLevel back = stack_.back();
            stack_.pop_back();
            current_ = back.menu;
            scroll_ = back.scroll;
            title_ = back.title;
            owner_.invalid();
        });

    const bool topLevel = level == anchor_;
    // With n = 20 and s = 12, only 8 rows are shown.
    for (int32_t row = 0; row < std::min(n - s, kVisibleRows); ++row) {
        const int32_t i = s + row;
        const ui::MenuItem* item = level->entry(i);
        if (!item)
            continue;
        const double y = r.top + 27 + kRowHeight * row;
        if (item->separator) {
            painter.line(secondary, r.left + 8, y + 10, r.right - 8, y + 10);
        } else if (!item->enabled || item->isTitle) {
            painter.text(item->title, 10, secondary, 1, Rect(r.left + 5, y, r.right - 5, y + 21));
        } else {
            // The top level marks the hidden menu's item; a sub-menu marks its checked entry.
            const bool current = topLevel ? i == anchor_->currentIndex() : item->checked;
            painter.button(Rect(r.left + 4, y, r.right - 4, y + 21), item->title + (item->subMenu ? "  >" : ""),
                           current, [this, level, i] { pick(level, i); });
        }
    }

    if (n > kVisibleRows) {
        painter.button(Rect(r.left + 4, r.bottom - 25, r.left + 52, r.bottom - 4), "UP", false,
                       [this, s] { scroll_ = std::max(s - kVisibleRows, 0); });
        const std::string shown =
            std::to_string(s + 1) + " - " + std::to_string(std::min(s + kVisibleRows, n)) + " / " + std::to_string(n);
        painter.text(shown, 9, secondary, 1, Rect(r.left + 50, r.bottom - 25, r.right - 52, r.bottom - 4));
        painter.button(Rect(r.right - 50, r.bottom - 25, r.right - 4, r.bottom - 4), "DOWN", false,
                       [this, s, n] { scroll_ = std::min(s + kVisibleRows, n - kVisibleRows); });
    }
}

void InternalMenu::pick(ui::OptionMenu* level, int32_t index)
{
    if (!anchor_ || !level)
        return;
    const ui::MenuItem* item = level->entry(index);
    // The same entries draw() paints as plain text are refused here too.
    if (!item || item->separator || !item->enabled || item->isTitle)
        return;
    if (item->subMenu) {
        // Saves the level being left, with its scroll and title, for the back button.
        stack_.push_back({current_, scroll_, title_});
        title_ = item->title;
        current_ = item->subMenu.get();
        scroll_ = 0;
        owner_.invalid();
        return;
    }
    ui::OptionMenu* anchor = anchor_;
    const ui::MenuItem chosen = *item; // the menus may be rebuilt by what the choice does
    // Closed before the callbacks run, so a callback that opens a menu is not undone by this
    // close.
    close();
    // The row came from the top level, so the hidden menu's own item is set.
    if (level == anchor) {
        anchor->setCurrent(index);
        if (picks_.topLevel)
            picks_.topLevel(anchor);
    } else if (picks_.subMenu) {
        picks_.subMenu(anchor, chosen);
    }
}

} // namespace r7qx::editor
