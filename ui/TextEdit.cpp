#include "ui/TextEdit.h"

#include "ui/Frame.h"
#include "ui/Utf8.h"

namespace r7qx::ui {
namespace {

// Cuts valid UTF-8 to at most maxBytes without splitting a character.
std::string cutToBytes(std::string text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t end = maxBytes;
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
    if (frame() && frame()->focusView() == this)
        frame()->clearFocusSilently();
}

void TextEdit::setText(const std::string& text)
{
    if (editing_) {
        editing_ = false;
        if (frame() && frame()->focusView() == this)
            frame()->setFocusView(nullptr);
    }
    text_ = cutToBytes(sanitizeUtf8(text), maxBytes_);
    caret_ = text_.size();
    invalid();
}

void TextEdit::beginEditing()
{
    if (editing_)
        return;
    editing_ = true;
    before_ = text_;
    caret_ = text_.size();
    if (frame())
        frame()->setFocusView(this);
    invalid();
}

void TextEdit::finish(bool keep)
{
    if (!editing_)
        return;
    editing_ = false;
    if (!keep)
        text_ = before_;
    caret_ = text_.size();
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
    if (codePoint < 0x20 || codePoint == 0x7F)
        return;
    std::string piece;
    appendUtf8(piece, codePoint);
    if (piece.empty() || text_.size() + piece.size() > maxBytes_)
        return;
    text_.insert(caret_, piece);
    caret_ += piece.size();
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
        if (caret_ > 0) {
            const size_t from = previousCharBoundary(text_, caret_);
            text_.erase(from, caret_ - from);
            caret_ = from;
        }
        break;
    case VirtualKey::Delete:
        if (caret_ < text_.size())
            text_.erase(caret_, nextCharBoundary(text_, caret_) - caret_);
        break;
    case VirtualKey::Left:
        caret_ = previousCharBoundary(text_, caret_);
        break;
    case VirtualKey::Right:
        caret_ = nextCharBoundary(text_, caret_);
        break;
    case VirtualKey::Home:
        caret_ = 0;
        break;
    case VirtualKey::End:
        caret_ = text_.size();
        break;
    case VirtualKey::None:
        if (key.character == 0 || (key.modifiers & buttons::kControl))
            return false;
        insert(key.character);
        break;
    default:
        return false;
    }
    invalid();
    return true;
}

MouseResult TextEdit::onMouseDown(Point where, uint32_t buttons)
{
    (void)where;
    if (editing_)
        return MouseResult::Handled;
    if ((buttons & buttons::kMouseButtons) != buttons::kLeft)
        return MouseResult::NotHandled;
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
    const Rect textRect = r.inset(3, 0);
    context.drawString(text_, textRect, align_);
    if (editing_) {
        // The caret after the text left of it, placed as the string was.
        const double full = context.stringWidth(text_);
        const double before = context.stringWidth(text_.substr(0, caret_));
        double x = textRect.left;
        if (align_ == HAlign::Center)
            x = textRect.left + textRect.width() * 0.5 - full * 0.5;
        else if (align_ == HAlign::Right)
            x = textRect.right - full;
        x += before;
        const double cap = capHeight(font_);
        const double mid = r.center().y;
        context.setFrameColor(fontColor_);
        context.drawLine({x + 0.5, mid - cap * 0.75}, {x + 0.5, mid + cap * 0.75});
    }
    context.restoreState();
}

} // namespace r7qx::ui
