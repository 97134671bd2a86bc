#include "editor/PanelPresets.h"

#include "editor/PanelPainter.h"
#include "editor/PresetFiles.h"
#include "platform/AppFolders.h"
#include "ui/Frame.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <memory>

namespace r7qx::editor {

using ui::Color;
using ui::Point;
using ui::Rect;

namespace {

const Rect kOverlayBox{330, 250, 790, 452};
const Rect kSaveFieldRect{350, 326, 770, 354};
const Rect kCancelRect{565, 406, 660, 436};
const Rect kSaveRect{675, 406, 770, 436};

// Fills a menu level from the browser's menu tree. On the top level the current item is the
// checked preset, or else the separator (which is never drawn as chosen).
void fillMenu(ui::OptionMenu& menu, const PresetMenuEntry& level, bool topLevel)
{
    int32_t current = -1;
    int32_t separator = -1;
    for (const PresetMenuEntry& e : level.children) {
        switch (e.kind) {
        case PresetMenuEntry::Kind::Separator:
            separator = menu.addSeparator();
            break;
        case PresetMenuEntry::Kind::Note: {
            const int32_t i = menu.addEntry(e.title);
            menu.entry(i)->enabled = false;
            break;
        }
        case PresetMenuEntry::Kind::Folder: {
            auto sub = std::make_shared<ui::OptionMenu>(Rect(), nullptr, -1);
            fillMenu(*sub, e, false);
            menu.addSubMenu(e.title, std::move(sub));
            break;
        }
        default: {
            const int32_t i = menu.addEntry(e.title, e.tag, e.path);
            menu.checkEntry(i, e.checked);
            if (e.checked)
                current = i;
            break;
        }
        }
    }
    if (topLevel)
        menu.setCurrent(current >= 0 ? current : separator);
}

// Refills the user folder's level of the shown menu after more of its headers were read. The
// level and its sub-menus stay the same objects: the internal menu may be showing any of them.
void refillUserLevel(ui::OptionMenu& top, const PresetMenuEntry& tree)
{
    const PresetMenuEntry* user = nullptr;
    for (const PresetMenuEntry& e : tree.children)
        if (e.kind == PresetMenuEntry::Kind::Folder && e.title == PresetBrowser::kUserMenuTitle)
            user = &e;
    ui::OptionMenu* level = nullptr;
    for (int32_t i = 0; i < top.count() && !level; ++i)
        if (top.entry(i)->title == PresetBrowser::kUserMenuTitle)
            level = top.subMenu(i);
    if (!level)
        return;
    if (!user) {
        level->removeAllEntries(); // nothing of ours after all
        return;
    }
    std::vector<std::pair<std::string, std::shared_ptr<ui::OptionMenu>>> kept;
    for (int32_t i = 0; i < level->count(); ++i)
        if (level->entry(i)->subMenu)
            kept.emplace_back(level->entry(i)->title, level->entry(i)->subMenu);
    level->removeAllEntries();
    for (const PresetMenuEntry& e : user->children) {
        if (e.kind == PresetMenuEntry::Kind::Folder) {
            // Sub-folders are taken by name: their content never waits for a header.
            const auto same = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.first == e.title; });
            if (same != kept.end()) {
                level->addSubMenu(e.title, same->second);
                continue;
            }
        }
        PresetMenuEntry one;
        one.children.push_back(e);
        fillMenu(*level, one, false);
    }
}

} // namespace

// The overlay's text field: Return saves, Escape closes the overlay. The field is only hidden
// when the overlay closes (never removed from inside its own key handler).
class SaveNameField : public ui::TextEdit {
public:
    SaveNameField(const Rect& rect, ui::IControlListener* listener, PanelPresets& owner)
        : ui::TextEdit(rect, listener, PanelPresets::kSaveFieldTag), owner_(owner)
    {}

    bool onKeyDown(const ui::KeyEvent& key) override
    {
        if (isEditing() && key.key == ui::VirtualKey::Return) {
            commit();
            owner_.confirmSave();
            return true;
        }
        if (isEditing() && key.key == ui::VirtualKey::Escape) {
            cancel();
            owner_.closeSaveOverlay();
            return true;
        }
        return ui::TextEdit::onKeyDown(key);
    }

private:
    PanelPresets& owner_;
};

PanelPresets::PanelPresets(PanelQ44M& panel, EditorController& controller)
    : panel_(panel), target_(controller), browser_(target_, target_.session())
{
    target_.setUiNoteRelease([this] { panel_.releaseHeldNote(); });
    PresetHooks hooks;
    hooks.step = [this](int32_t delta) { step(delta); };
    hooks.showMenu = [this] { showMenu(); };
    hooks.save = [this] { save(); };
    hooks.menuItemChosen = [this](ui::OptionMenu* anchor, const ui::MenuItem& item) {
        if (anchor && anchor == panel_.presetMenu())
            choose(item);
    };
    hooks.menuChoice = [this](const ui::MenuItem& item) { choose(item); };
    hooks.renamed = [this](const std::string& typed) {
        browser_.renamePreset(typed);
        sync();
    };
    hooks.drawOverlay = [this](PanelPainter& painter) { drawOverlay(painter); };
    panel_.setPresetHooks(std::move(hooks));

    if (ui::Frame* frame = panel_.frame()) {
        auto field = std::make_unique<SaveNameField>(kSaveFieldRect, this, *this);
        field->setFont(ui::Font{"Arial", 13});
        field->setFontColor({218, 224, 219});
        field->setBackColor({12, 16, 17});
        field->setFrameColor({112, 196, 231});
        field->setAlign(ui::HAlign::Left);
        field->setVisible(false);
        saveField_ = static_cast<SaveNameField*>(frame->addView(std::move(field)));
    }
}

PanelPresets::~PanelPresets()
{
    target_.storeIndex(browser_.presetIndex());
    panel_.setPresetHooks({});
    if (saveField_) {
        if (ui::Frame* frame = saveField_->frame())
            frame->removeView(saveField_);
        saveField_ = nullptr;
    }
}

ui::TextEdit* PanelPresets::saveField() const
{
    return saveField_;
}

void PanelPresets::open(const std::string& bundleResources)
{
    browser_.useDefaultFolders();
    browser_.onEditorOpen(bundleResources);
    // The greeting stays unless the product folder could not be made or written.
    sync(!browser_.status().empty());
}

void PanelPresets::tick()
{
    act(browser_.poll());
}

void PanelPresets::act(PresetBrowser::PollResult result)
{
    if (result == PresetBrowser::PollResult::ShowSaveOverlay)
        openSaveOverlay();
    if (result == PresetBrowser::PollResult::MenuChanged)
        if (ui::OptionMenu* menu = panel_.presetMenu())
            refillUserLevel(*menu, browser_.menu());
    if (result != PresetBrowser::PollResult::Nothing)
        sync(result != PresetBrowser::PollResult::ListChanged && result != PresetBrowser::PollResult::MenuChanged);
}

void PanelPresets::step(int32_t delta)
{
    browser_.stepPreset(delta);
    sync();
}

void PanelPresets::showMenu()
{
    ui::OptionMenu* menu = panel_.presetMenu();
    if (!menu)
        return;
    if (ui::Frame* frame = panel_.frame())
        frame->setFocusView(nullptr); // ends an edit of the name field first
    const PresetMenuEntry& tree = browser_.buildMenu();
    menu->removeAllEntries();
    fillMenu(*menu, tree, true);
    sync();
    panel_.openInternalMenu(menu, kMenuTitle);
}

void PanelPresets::choose(const ui::MenuItem& item)
{
    const std::vector<std::string>& list = browser_.presetList();
    const bool stale = !item.path.empty() && (item.tag < 0 || static_cast<size_t>(item.tag) >= list.size() ||
                                              list[static_cast<size_t>(item.tag)] != item.path);
    if (stale) {
        // The list changed under the open menu (a folder chosen meanwhile): the entry's own
        // file is what the user picked.
        browser_.loadPreset(item.path);
        sync();
        return;
    }
    act(browser_.handleMenuChoice(item.tag));
    sync();
}

void PanelPresets::save()
{
    if (browser_.startSave() == PresetBrowser::SaveStart::UseOverlay)
        openSaveOverlay();
    sync();
}

void PanelPresets::openSaveOverlay()
{
    if (!saveField_)
        return;
    panel_.closeInternalMenu();
    panel_.closeTopBarMenu();
    panel_.releaseHeldNote();
    overlayOpen_ = true;
    overlayMessage_.clear();
    replaceConfirmed_.clear();
    // The name alone, selected as the edit opens, so what is typed replaces it; the extension
    // is added when the file is written.
    std::string proposed = browser_.defaultSaveFileName();
    if (endsWith(proposed, kPresetExtension))
        proposed.resize(proposed.size() - std::strlen(kPresetExtension));
    saveField_->setText(proposed);
    saveField_->setVisible(true);
    saveField_->beginEditing();
    panel_.invalid();
}

void PanelPresets::closeSaveOverlay()
{
    overlayOpen_ = false;
    overlayMessage_.clear();
    replaceConfirmed_.clear();
    if (saveField_) {
        if (saveField_->isEditing())
            saveField_->cancel();
        saveField_->setVisible(false);
    }
    panel_.invalid();
}

void PanelPresets::confirmSave()
{
    if (!overlayOpen_ || !saveField_)
        return;
    if (saveField_->isEditing())
        saveField_->commit();
    const std::string typed = saveField_->text();
    const std::string path = presetSavePath(browser_.defaultSaveFolder(), typed);
    if (presetFileNameForSave(typed).empty()) {
        overlayMessage_ = "Type a name for the preset";
    } else if (path.empty()) {
        // No home folder to keep presets in: the name is not what is wrong.
        overlayMessage_ = "No folder to save presets in";
    } else if (path != replaceConfirmed_ && ::access(path.c_str(), F_OK) == 0) {
        replaceConfirmed_ = path;
        overlayMessage_ = "\"" + presetFileNameForSave(typed) + "\" exists: SAVE again to replace it";
    } else if (browser_.saveTyped(typed)) {
        closeSaveOverlay();
        sync();
        return;
    } else {
        overlayMessage_ = browser_.status();
    }
    sync();
    saveField_->beginEditing();
    panel_.invalid();
}

void PanelPresets::valueChanged(ui::Control*)
{
    // The save field's edits are read when the save is confirmed.
}

void PanelPresets::sync(bool withStatus)
{
    panel_.showPresetBrowser(browser_.presetList(), browser_.presetIndex(), browser_.session().currentPath,
                             browser_.session().lastSaveFolder);
    if (withStatus)
        panel_.showStatus(visibleName(browser_.status()));
    panel_.showPresetName(browser_.presetName());
    panel_.invalid();
}

void PanelPresets::drawOverlay(PanelPainter& painter)
{
    ui::DrawContext* c = painter.context();
    if (!overlayOpen_ || !c)
        return;
    // Modal: nothing under the overlay can be clicked, and the name field is hidden.
    painter.clearRegions();
    if (ui::TextEdit* name = panel_.nameField())
        name->setVisible(false);
    c->setFillColor({0, 0, 0, 190});
    c->drawRect(Rect(0, 0, PanelQ44M::kWidth, PanelQ44M::kHeight), ui::DrawStyle::Filled);
    c->setFillColor({19, 25, 27});
    c->setFrameColor({80, 106, 122});
    c->setLineWidth(1.0);
    c->drawRect(kOverlayBox, ui::DrawStyle::FilledAndStroked);
    painter.addRegion(kOverlayBox, nullptr);

    const Rect& b = kOverlayBox;
    painter.text("SAVE PRESET / FULL BANK", 16, PanelPainter::kTextColor, 0,
                 Rect(b.left + 20, b.top + 14, b.right - 20, b.top + 42));
    painter.text("Sound + 8 patterns, saved in:", 10, PanelPainter::kSecondaryColor, 0,
                 Rect(b.left + 20, b.top + 46, b.right - 20, b.top + 60));
    const std::string folder = browser_.defaultSaveFolder();
    painter.text(folder.empty() ? std::string("(no folder)") : folder, 10, PanelPainter::kSecondaryColor, 0,
                 Rect(b.left + 20, b.top + 60, b.right - 20, b.top + 74));
    painter.text(overlayMessage_, 11, PanelPainter::kTextColor, 0,
                 Rect(b.left + 20, b.top + 114, b.right - 20, b.top + 140));
    painter.button(kCancelRect, "CANCEL", false, [this] { closeSaveOverlay(); });
    painter.button(kSaveRect, "SAVE", true, [this] { confirmSave(); });
}

} // namespace r7qx::editor
