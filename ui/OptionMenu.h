// An option menu as a model: a list of items (entries, separators, titles, sub-menus), each with
// a title, a tag and a path, one current item. It draws nothing itself; the panel paints its
// own menu from it. Its normalized value is currentIndex / (count - 1).
#pragma once

#include "ui/View.h"

#include <memory>
#include <string>
#include <vector>

namespace r7qx::ui {

class OptionMenu;

struct MenuItem {
    std::string title;
    int32_t tag = -1;
    std::string path; // e.g. the file an entry stands for
    bool separator = false;
    bool isTitle = false;
    bool checked = false;
    bool enabled = true;
    std::shared_ptr<OptionMenu> subMenu;
};

class OptionMenu : public Control {
public:
    // Menus are invisible by default: they are lists that the panel opens itself.
    OptionMenu(const Rect& rect, IControlListener* listener, int32_t tag);

    // Each returns the new item's index.
    int32_t addEntry(const std::string& title, int32_t tag = -1, const std::string& path = {});
    int32_t addSeparator();
    int32_t addTitle(const std::string& title);
    int32_t addSubMenu(const std::string& title, std::shared_ptr<OptionMenu> subMenu);
    void removeAllEntries();

    int32_t count() const { return static_cast<int32_t>(items_.size()); }
    // nullptr outside [0, count).
    const MenuItem* entry(int32_t index) const;
    MenuItem* entry(int32_t index);
    OptionMenu* subMenu(int32_t index) const;
    bool checkEntry(int32_t index, bool checked);

    int32_t currentIndex() const { return current_; }
    // Selects `index` (clamped into the list); the value becomes index / (count - 1).
    void setCurrent(int32_t index);
    // Selects the item nearest to value x (count - 1), halves away from zero.
    void setValueNormalized(double value) override;
    double valueNormalized() const override;

private:
    std::vector<MenuItem> items_;
    int32_t current_ = 0;
};

} // namespace r7qx::ui
