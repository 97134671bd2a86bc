// A single-line UTF-8 text field. It shows its text; while editing (after a double-click, or a
// single click without the double-click style) it takes the frame's keyboard focus and edits
// with Backspace, Delete, Left, Right, Home and End. An edit opens with the whole text selected,
// so typing replaces it; Ctrl+A selects all again and a click places the caret. Return and focus
// loss commit (the listener hears valueChanged), Escape restores the text from before the edit.
#pragma once

#include "ui/View.h"

#include <string>
#include <vector>

namespace r7qx::ui {

class TextEdit : public Control {
public:
    TextEdit(const Rect& rect, IControlListener* listener, int32_t tag, const std::string& text = {});
    ~TextEdit() override;

    // Any bytes; invalid UTF-8 is replaced, and the text is cut to maxBytes on a character
    // boundary. Setting the text while editing ends the edit without a commit.
    void setText(const std::string& text);
    const std::string& text() const { return text_; }
    bool isEditing() const { return editing_; }
    size_t caret() const { return caret_; }
    // The selected bytes [selectionStart, caret or anchor); empty when nothing is selected.
    size_t selectionStart() const { return caret_ < anchor_ ? caret_ : anchor_; }
    size_t selectionEnd() const { return caret_ < anchor_ ? anchor_ : caret_; }
    bool hasSelection() const { return caret_ != anchor_; }
    void selectAll();

    void setDoubleClickToEdit(bool on) { doubleClickToEdit_ = on; }
    void setFont(const Font& font) { font_ = font; }
    void setFontColor(Color c) { fontColor_ = c; }
    void setBackColor(Color c) { backColor_ = c; }
    void setFrameColor(Color c) { frameColor_ = c; }
    void setAlign(HAlign align) { align_ = align; }
    void setMaxBytes(size_t maxBytes) { maxBytes_ = maxBytes; }

    void beginEditing();
    // Ends the edit keeping the text and tells the listener.
    void commit();
    // Ends the edit restoring the text from before it.
    void cancel();

    void draw(DrawContext& context) override;
    MouseResult onMouseDown(Point where, uint32_t buttons) override;
    MouseResult onMouseUp(Point where, uint32_t buttons) override;
    bool onKeyDown(const KeyEvent& key) override;
    void looseFocus() override;

private:
    void finish(bool keep);
    void insert(uint32_t codePoint);
    // Removes the selected text, if any, leaving the caret where it was.
    bool eraseSelection();
    // Moves the caret, dropping the selection.
    void placeCaret(size_t at);

    std::string text_;
    std::string before_;
    size_t caret_ = 0;
    size_t anchor_ = 0;
    // Where each character boundary of the text was drawn (x), from the last paint while editing,
    // so a click can find the caret position.
    std::vector<double> boundaryX_;
    size_t maxBytes_ = 255;
    bool editing_ = false;
    bool doubleClickToEdit_ = false;
    Font font_;
    Color fontColor_{0, 0, 0};
    Color backColor_{255, 255, 255};
    Color frameColor_{0, 0, 0};
    HAlign align_ = HAlign::Center;
};

} // namespace r7qx::ui
