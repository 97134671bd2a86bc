/*
 * A one-line text field that is edited in place while it holds the frame's keyboard focus.
 * beginEditing saves the text in before_, selects all of it and takes the focus. Keys then arrive
 * through onKeyDown, and Return, Escape or losing the focus all end in finish, which restores
 * before_ or reports the new text through valueChanged. caret_ and anchor_ are byte offsets into
 * UTF-8 text that is kept at most maxBytes_ long. draw records each character boundary's x in
 * boundaryX_, and onMouseDown places the caret from those positions.
 */
#include "ui/TextEdit.h"

#include "ui/Frame.h"
#include "ui/Utf8.h"

namespace r7qx::ui {
namespace {

const Color kSelectionColor{40, 118, 162};

// Cuts valid UTF-8 to at most maxBytes without splitting a character.
std::string cutToBytes(std::string text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t end = maxBytes;
    // Steps back over continuation bytes (10xxxxxx) so the cut lands at the start of a character.
    // For "aé" (61 C3 A9) with a limit of 2, text[2] is a continuation byte, so end becomes 1 and
    // the result is "a".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

} // namespace

TextEdit::TextEdit(const Rect& rect, IControlListener* listener, int32_t tag, const std::string& text)
    : Control(rect, listener, tag)
{
    setText(text);
}

TextEdit::~TextEdit()
{
    // setFocusView would call looseFocus on this view, which finishes the edit and can notify the
    // listener from inside the destructor.
    if (frame() && frame()->focusView() == this)
        frame()->clearFocusSilently();
}

void TextEdit::setText(const std::string& text)
{
    // editing_ is cleared before the focus is given up, so the looseFocus it triggers finds no
    // edit and neither restores before_ nor sends valueChanged.
    if (editing_) {
        editing_ = false;
        if (frame() && frame()->focusView() == this)
            frame()->setFocusView(nullptr);
    }
    text_ = cutToBytes(sanitizeUtf8(text), maxBytes_);
    placeCaret(text_.size());
    invalid();
}

void TextEdit::beginEditing()
{
    if (editing_)
        return;
    editing_ = true;
    before_ = text_;
    // Until the next draw there are no boundary positions, so a click leaves the caret at the end
    // of the text.
    boundaryX_.clear();
    selectAll();
    if (frame())
        frame()->setFocusView(this);
    invalid();
}

void TextEdit::selectAll()
{
    anchor_ = 0;
    caret_ = text_.size();
    invalid();
}

void TextEdit::placeCaret(size_t at)
{
    caret_ = at > text_.size() ? text_.size() : at;
    anchor_ = caret_;
}

bool TextEdit::eraseSelection()
{
    if (!hasSelection())
        return false;
    const size_t from = selectionStart();
    text_.erase(from, selectionEnd() - from);
    placeCaret(from);
    return true;
}

void TextEdit::finish(bool keep)
{
    if (!editing_)
        return;
    editing_ = false;
    if (!keep)
        text_ = before_;
    placeCaret(text_.size());
    invalid();
    if (keep)
        valueChanged();
}

void TextEdit::commit()
{
    if (!editing_)
        return;
    // Leave the focus first (looseFocus then finds the edit over), then tell the listener.
    editing_ = false;
    if (frame() && frame()->focusView() == this)
        frame()->setFocusView(nullptr);
    editing_ = true;
    finish(true);
}

void TextEdit::cancel()
{
    if (!editing_)
        return;
    editing_ = false;
    if (frame() && frame()->focusView() == this)
        frame()->setFocusView(nullptr);
    editing_ = true;
    finish(false);
}

void TextEdit::looseFocus()
{
    finish(true);
}

void TextEdit::insert(uint32_t codePoint)
{
    // Control characters below space and DEL are refused, and so is any code point that encodes to
    // no bytes.
    if (codePoint < 0x20 || codePoint == 0x7F)
        return;
    std::string piece;
    appendUtf8(piece, codePoint);
    if (piece.empty())
        return;
    // What is typed replaces the selection.
    eraseSelection();
    // The selection has already been erased at this point, so an insert that is too long still
    // removes it and adds nothing.
    if (text_.size() + piece.size() > maxBytes_)
        return;
    text_.insert(caret_, piece);
    placeCaret(caret_ + piece.size());
}

bool TextEdit::onKeyDown(const KeyEvent& key)
{
    if (!editing_)
        return false;
    switch (key.key) {
    case VirtualKey::Return:
        commit();
        return true;
    case VirtualKey::Escape:
        cancel();
        return true;
    case VirtualKey::Backspace:
        if (!eraseSelection() && caret_ > 0) {
            const size_t from = previousCharBoundary(text_, caret_);
            text_.erase(from, caret_ - from);
            placeCaret(from);
        }
        break;
    case VirtualKey::Delete:
        if (!eraseSelection() && caret_ < text_.size())
            text_.erase(caret_, nextCharBoundary(text_, caret_) - caret_);
        break;
    case VirtualKey::Left:
        // With a selection, Left and Right only collapse it to its start or end. Without one, they
        // move by a whole UTF-8 character.
        placeCaret(hasSelection() ? selectionStart() : previousCharBoundary(text_, caret_));
        break;
    case VirtualKey::Right:
        placeCaret(hasSelection() ? selectionEnd() : nextCharBoundary(text_, caret_));
        break;
    case VirtualKey::Home:
        placeCaret(0);
        break;
    case VirtualKey::End:
        placeCaret(text_.size());
        break;
    case VirtualKey::None:
        if (key.character == 0)
            return false;
        // Control combinations other than Ctrl+A are left unhandled so that they can go elsewhere.
        if (key.modifiers & buttons::kControl) {
            if (key.character != 'a' && key.character != 'A')
                return false;
            selectAll();
            break;
        }
        insert(key.character);
        break;
    default:
        return false;
    }
    // Return and Escape have already returned, so only edits and caret moves reach this repaint.
    invalid();
    return true;
}

MouseResult TextEdit::onMouseDown(Point where, uint32_t buttons)
{
    if (editing_) {
        // During an edit, any press other than a plain left press is swallowed.
        if ((buttons & buttons::kMouseButtons) != buttons::kLeft)
            return MouseResult::Handled;
        if (buttons & buttons::kDoubleClick) {
            selectAll();
            return MouseResult::Handled;
        }
        // The caret goes to the character boundary nearest the click, as last drawn.
        size_t best = text_.size();
        double bestDistance = -1.0;
        size_t at = 0;
        // boundaryX_ holds one x for each boundary, in order, and at walks the same boundaries
        // alongside it. With boundaries at 3, 9 and 15 and a click at 10, the distances are 7, 1
        // and 5, so the caret goes to byte 1. On a tie, the earlier boundary wins.
        for (double x : boundaryX_) {
            const double d = x > where.x ? x - where.x : where.x - x;
            if (bestDistance < 0.0 || d < bestDistance) {
                bestDistance = d;
                best = at;
            }
            if (at >= text_.size())
                break;
            at = nextCharBoundary(text_, at);
        }
        placeCaret(best);
        invalid();
        return MouseResult::Handled;
    }
    if ((buttons & buttons::kMouseButtons) != buttons::kLeft)
        return MouseResult::NotHandled;
    // When doubleClickToEdit_ is set, only a synthesised double-click starts an edit.
    if (doubleClickToEdit_ && !(buttons & buttons::kDoubleClick))
        return MouseResult::NotHandled;
    beginEditing();
    return MouseResult::Handled;
}

MouseResult TextEdit::onMouseUp(Point where, uint32_t buttons)
{
    (void)where, (void)buttons;
    return MouseResult::Handled;
}

void TextEdit::draw(DrawContext& context)
{
    const Rect r = viewSize();
    context.setFillColor(backColor_);
    context.setFrameColor(frameColor_);
    context.setLineWidth(1.0);
    context.drawRect(r, DrawStyle::FilledAndStroked);
    context.saveState();
    context.clipRect(r.inset(1, 1));
    context.setFont(font_);
    context.setFontColor(fontColor_);
    // Text is inset 3 units from each side. The clip keeps it inside the 1-unit border.
    const Rect textRect = r.inset(3, 0);
    if (editing_) {
        // The text's left edge as drawString places it, and every character boundary from it.
        const double full = context.stringWidth(text_);
        // left repeats drawString's alignment so that the boundaries, the selection and the caret
        // line up with the drawn text. When centred in 3..103 with a width of 40, left is 3 + 50 -
        // 20 = 33.
        double left = textRect.left;
        if (align_ == HAlign::Center)
            left = textRect.left + textRect.width() * 0.5 - full * 0.5;
        else if (align_ == HAlign::Right)
            left = textRect.right - full;
        boundaryX_.clear();
        // Pushes one x for each character start and one for the end, so a text of n characters
        // gives n + 1 entries.
        for (size_t at = 0;; at = nextCharBoundary(text_, at)) {
            boundaryX_.push_back(left + (at == 0              ? 0.0
                                         : at >= text_.size() ? full
                                                              : context.stringWidth(text_.substr(0, at))));
            if (at >= text_.size())
                break;
        }
        const double cap = capHeight(font_);
        const double mid = r.center().y;
        if (hasSelection()) {
            const double x0 = left + context.stringWidth(text_.substr(0, selectionStart()));
            const double x1 = left + context.stringWidth(text_.substr(0, selectionEnd()));
            context.setFillColor(kSelectionColor);
            // The band is drawn before the text so the text lies on top. It spans 0.9 cap heights
            // above and below the vertical centre.
            context.drawRect(Rect(x0, mid - cap * 0.9, x1, mid + cap * 0.9), DrawStyle::Filled);
        }
        context.drawString(text_, textRect, align_);
        // The caret after the text left of it, placed as the string was.
        const double x = left + context.stringWidth(text_.substr(0, caret_));
        context.setFrameColor(fontColor_);
        // Adding 0.5 puts the 1-unit line on a pixel centre, which keeps it sharp at zoom 1.
        context.drawLine({x + 0.5, mid - cap * 0.75}, {x + 0.5, mid + cap * 0.75});
    } else {
        context.drawString(text_, textRect, align_);
    }
    context.restoreState();
}

} // namespace r7qx::ui
