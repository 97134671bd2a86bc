// The editor's one panel: paints the whole 1120 x 752 canvas by hand and turns mouse input into
// parameter edits and messages. Every paint rebuilds the hit regions, so what can be clicked is
// always what is on the screen; a press on a region with a parameter opens an edit
// (beginEdit) that the release ends, and the region's handler sets the value on every move.
//
// The page code adds its painting to draw() and uses the primitives and widgets below; this
// file holds the core: regions, the mouse rules, the edit path, the messenger, the native
// controls (name field and hidden option menus) and the opening of the internal menu.
#pragma once

#include "editor/EditorController.h"
#include "editor/UiMessenger.h"
#include "plugin/formats/PatternDataRecord.h"
#include "ui/OptionMenu.h"
#include "ui/TextEdit.h"
#include "ui/View.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace r7qx::editor {

struct HitRegion {
    ui::Rect rect;
    // Called with the press point (and, for a drag, every move) and whether the right button
    // made the press.
    std::function<void(const ui::Point& where, bool rightButton)> handler;
    int32_t paramId = -1; // >= 0: the press opens an edit of this parameter and drags
};

struct MenuLevel {
    ui::OptionMenu* menu = nullptr;
    int32_t scroll = 0;
    std::string title;
};

struct KeyRegion {
    ui::Rect rect;
    int32_t note = -1;
};

class PanelQ44M : public ui::View, public ui::IControlListener {
public:
    static constexpr double kWidth = 1120.0;
    static constexpr double kHeight = 752.0;

    // Control tags of the native controls.
    static constexpr int32_t kNameFieldTag = 1006;
    static constexpr int32_t kPresetMenuTag = 1007;
    static constexpr int32_t kScaleMenuTag = 1012;
    static constexpr int32_t kArpSpeedMenuTag = 1013;
    static constexpr int32_t kDistortionMenuTag = 1014;
    static constexpr int32_t kSubOctaveMenuTag = 1015;
    static constexpr int32_t kTuningParam = 2;

    static const ui::Color kTextColor;      // (213, 213, 204)
    static const ui::Color kSecondaryColor; // (165, 168, 165)

    explicit PanelQ44M(EditorController* controller);
    ~PanelQ44M() override;

    // The name field and the hidden menus, added to the frame above the panel (nothing
    // happens while the panel is not in a frame).
    void createNativeControls();
    void removeNativeControls();

    //--- painting (draw lives with the page code) ---
    void draw(ui::DrawContext& context) override;

    //--- mouse ---
    ui::MouseResult onMouseDown(ui::Point where, uint32_t buttons) override;
    ui::MouseResult onMouseUp(ui::Point where, uint32_t buttons) override;
    ui::MouseResult onMouseMoved(ui::Point where, uint32_t buttons) override;
    void onMouseCancel() override;
    bool onWheel(ui::Point where, ui::WheelAxis axis, double distance, uint32_t buttons) override;

    //--- the native controls' changes (menus picked, name field committed) ---
    void valueChanged(ui::Control* control) override;

    //--- edits and messages ---
    // One complete edit: begin, set (clamped), invalidate, end.
    void editParameter(int32_t id, double value);
    const UiMessenger& messenger() const { return messenger_; }
    EditorController* controller() const { return controller_; }
    // Sounds `note` on the on-screen keyboard ("midiFromUI"), releasing the held one first; a
    // negative note only releases.
    void pressKey(int32_t note);
    void releaseHeldNote() { pressKey(-1); }
    // The 33 ms idle tick: asks the processor for the held keys and random flags, follows the
    // controller's displayed preset name in the name field, and repaints.
    void requestProcessorState();
    // A "PatternData" payload: the record, then the pattern's name (read up to a zero byte,
    // within the payload, at most kMaxPatternNameBytes). Shorter payloads are ignored.
    void showPatternData(const uint8_t* payload, uint32_t size);
    static constexpr size_t kMaxPatternNameBytes = 127;
    // The displayed preset name to the controller and the processor ("setskinname").
    void sendPresetName(const std::string& name);
    // The preset name fit for file names and the processor (see sanitizePresetFileName).
    std::string presetFileName() const;

    //--- drawing primitives (valid inside draw) ---
    // align: 0 left, 1 centre, 2 right. The product title is drawn in italics.
    void text(const std::string& text, int size, ui::Color colour, int align, const ui::Rect& rect);
    void roundBox(ui::Color fill, ui::Color stroke, const ui::Rect& rect);
    void section(const std::string& title, double x, double y, double width, double height, double titleOffset);
    void button(const ui::Rect& rect, const std::string& label, bool active, std::function<void()> action);
    void presetButton(const ui::Rect& rect, const std::string& label, std::function<void()> action);
    void arrow(double x1, double y1, double x2, double y2);
    // Appends a hit region (regions painted later win).
    void addRegion(const ui::Rect& rect, std::function<void(const ui::Point&, bool)> handler, int32_t paramId = -1);
    void addKeyRegion(const ui::Rect& rect, int32_t note) { keyRegions_.push_back({rect, note}); }
    // Drops every region (a modal overlay clears what lies under it).
    void clearRegions();
    ui::DrawContext* drawContext() const { return context_; }

    //--- internal menu ---
    // Opens the internal menu over `menu` (set the menu's current item first).
    void openInternalMenu(ui::OptionMenu* menu, const std::string& title);
    void closeInternalMenu();
    bool isInternalMenuOpen() const { return menuAnchor_ != nullptr; }

    //--- read access for the page code and tests ---
    const std::vector<HitRegion>& hitRegions() const { return hitRegions_; }
    const std::vector<KeyRegion>& keyRegions() const { return keyRegions_; }
    int32_t draggedParameter() const { return draggedParam_; }
    int32_t heldNote() const { return heldNote_; }
    const PatternDataRecord& patternRecord() const { return patternRecord_; }
    const std::string& patternName() const { return patternName_; }
    const std::string& presetName() const { return presetName_; }
    ui::TextEdit* nameField() const { return nameField_; }
    ui::OptionMenu* presetMenu() const { return presetMenu_; }
    ui::OptionMenu* scaleMenu() const { return scaleMenu_; }
    ui::OptionMenu* arpSpeedMenu() const { return arpSpeedMenu_; }
    ui::OptionMenu* distortionMenu() const { return distortionMenu_; }
    ui::OptionMenu* subOctaveMenu() const { return subOctaveMenu_; }
    const ui::Rect& menuRect() const { return menuRect_; }
    int32_t menuScroll() const { return menuScroll_; }

    //--- state shared with the pages, the preset browser and the settings page ---
    std::function<bool(double)> interfaceScaleCallback;
    std::vector<std::string> presetList;
    int32_t presetIndex = -1;
    int32_t settingsTab = -1;
    bool dropDownOpen = false;
    std::string settingsStatus;
    int32_t stepPage = 0;
    int32_t shownBank = 0;
    std::string currentPresetPath;
    int32_t openFxTypeList = -1;
    uint8_t bottomPage = 0;
    bool vcfDropDownOpen = false;
    bool keyboardHeld = false;
    std::string statusText = "Presets / sound + 8 ARP patterns";
    std::string saveFolder;
    ui::Color textColor = kTextColor;
    ui::Color secondaryColor = kSecondaryColor;

protected:
    // The internal menu's state, for the code that paints and handles it.
    ui::OptionMenu* menuAnchor_ = nullptr;
    ui::OptionMenu* menuCurrent_ = nullptr;
    std::vector<MenuLevel> menuStack_;
    ui::Rect menuAnchorRect_;
    ui::Rect menuRect_;
    std::string menuTitle_;
    int32_t menuScroll_ = 0;

private:
    void endOpenEdit();

    EditorController* controller_;
    UiMessenger messenger_;
    PatternDataRecord patternRecord_;
    std::string patternName_;
    ui::DrawContext* context_ = nullptr;
    std::vector<HitRegion> hitRegions_;
    std::function<void(const ui::Point&, bool)> dragHandler_;
    int32_t draggedParam_ = -1;
    int32_t heldNote_ = -1;
    std::vector<KeyRegion> keyRegions_;
    std::string presetName_ = "Init R7QX";

    ui::TextEdit* nameField_ = nullptr;
    ui::OptionMenu* presetMenu_ = nullptr;
    ui::OptionMenu* scaleMenu_ = nullptr;
    ui::OptionMenu* arpSpeedMenu_ = nullptr;
    ui::OptionMenu* distortionMenu_ = nullptr;
    ui::OptionMenu* subOctaveMenu_ = nullptr;
};

} // namespace r7qx::editor
