/*
 * Keeps the menu's items in a vector, together with one current index. setCurrent and
 * setValueNormalized keep the control's value_ equal to current_ / (count - 1), so a normalized
 * value and an item index map onto each other.
 */
#include "ui/OptionMenu.h"

#include <cmath>

namespace r7qx::ui {

OptionMenu::OptionMenu(const Rect& rect, IControlListener* listener, int32_t tag) : Control(rect, listener, tag)
{
    setVisible(false);
}

int32_t OptionMenu::addEntry(const std::string& title, int32_t tag, const std::string& path)
{
    MenuItem item;
    item.title = title;
    item.tag = tag;
    item.path = path;
    items_.push_back(std::move(item));
    // Items are only appended, or all removed at once, so an index returned here keeps pointing at
    // the same item until removeAllEntries.
    return count() - 1;
}

int32_t OptionMenu::addSeparator()
{
    MenuItem item;
    item.separator = true;
    item.enabled = false;
    items_.push_back(std::move(item));
    return count() - 1;
}

int32_t OptionMenu::addTitle(const std::string& title)
{
    MenuItem item;
    item.title = title;
    item.isTitle = true;
    item.enabled = false;
    items_.push_back(std::move(item));
    return count() - 1;
}

int32_t OptionMenu::addSubMenu(const std::string& title, std::shared_ptr<OptionMenu> subMenu)
{
    MenuItem item;
    item.title = title;
    item.subMenu = std::move(subMenu);
    items_.push_back(std::move(item));
    return count() - 1;
}

void OptionMenu::removeAllEntries()
{
    items_.clear();
    // The same state setCurrent gives an empty list: index 0, value 0.
    current_ = 0;
    value_ = 0.0;
}

const MenuItem* OptionMenu::entry(int32_t index) const
{
    return index >= 0 && index < count() ? &items_[static_cast<size_t>(index)] : nullptr;
}

MenuItem* OptionMenu::entry(int32_t index)
{
    return index >= 0 && index < count() ? &items_[static_cast<size_t>(index)] : nullptr;
}

OptionMenu* OptionMenu::subMenu(int32_t index) const
{
    const MenuItem* item = entry(index);
    return item ? item->subMenu.get() : nullptr;
}

bool OptionMenu::checkEntry(int32_t index, bool checked)
{
    MenuItem* item = entry(index);
    if (!item)
        return false;
    item->checked = checked;
    return true;
}

void OptionMenu::setCurrent(int32_t index)
{
    const int32_t n = count();
    // With 4 items, index 7 clamps to 3 (value 1.0) and -2 clamps to 0 (value 0.0). With one item
    // or none, the value stays 0, which avoids dividing by zero.
    current_ = n <= 0 ? 0 : (index < 0 ? 0 : (index >= n ? n - 1 : index));
    value_ = n > 1 ? static_cast<double>(current_) / (n - 1) : 0.0;
}

void OptionMenu::setValueNormalized(double value)
{
    if (!std::isfinite(value))
        return;
    const int32_t n = count();
    if (n <= 1) {
        setCurrent(0);
        return;
    }
    const double clamped = value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
    // With 4 items, 0.6 becomes round(1.8) = 2, and setCurrent then stores 2 / 3. Non-finite
    // values are ignored and leave the selection as it was.
    setCurrent(static_cast<int32_t>(std::round(clamped * (n - 1))));
}

double OptionMenu::valueNormalized() const
{
    return value_;
}

} // namespace r7qx::ui
