#pragma once
// An immutable UTF-16 text whose copies share one storage: a visual map copies every run it keeps on
// each keystroke, and a run's link destination must not be copied character by character. A session's
// source or writing text is shared as the pieces it is held in: its length, a unit, a stretch and a
// comparison read through them, and only a reader of the whole text as one view has it joined (once).

#include "TMBCore/session/TMBPieceText.h"

#include <memory>
#include <string>
#include <string_view>

namespace TMB::Loftra {

class TMBSharedText {
public:
    TMBSharedText() = default;
    // The empty text holds no storage, so the many runs outside links cost nothing to copy.
    TMBSharedText(const char16_t* text) : TMBSharedText(std::u16string_view(text)) {}
    TMBSharedText(const std::u16string& text) : TMBSharedText(std::u16string_view(text)) {}
    TMBSharedText(std::u16string_view text)
        : text_(text.empty() ? nullptr : std::make_shared<const TMBPieceText>(std::u16string(text)))
    {
    }
    // Shares a text someone else already holds, such as a session's source or a map's writing text.
    explicit TMBSharedText(std::shared_ptr<const TMBPieceText> text) : text_(std::move(text)) {}

    bool empty() const { return size() == 0; }
    std::size_t size() const { return text_ ? text_->size() : 0; }
    char16_t operator[](std::size_t offset) const { return (*text_)[offset]; }
    // Units [begin, end), copied into `scratch` only when they lie in more than one piece.
    std::u16string_view slice(std::size_t begin, std::size_t end, std::u16string& scratch) const
    {
        return text_ ? text_->slice(begin, end, scratch) : std::u16string_view();
    }
    // The whole text as one view; a text in several pieces is joined on the first call.
    std::u16string_view view() const { return text_ ? text_->view() : std::u16string_view(); }
    operator std::u16string_view() const { return view(); }
    const std::shared_ptr<const TMBPieceText>& pieces() const { return text_; }

    // One text seen twice is equal without reading it; others compare piece by piece, never joined.
    friend bool operator==(const TMBSharedText& a, const TMBSharedText& b)
    {
        return a.text_ == b.text_ || (a.size() == b.size() && (a.empty() || *a.text_ == *b.text_));
    }
    friend bool operator==(const TMBSharedText& a, std::u16string_view b)
    {
        if (a.size() != b.size() || a.empty()) {
            return a.size() == b.size();
        }
        return (a.text_->holdsView() && a.view().data() == b.data()) || *a.text_ == b;
    }
    friend bool operator==(const TMBSharedText& a, const std::u16string& b) { return a == std::u16string_view(b); }

private:
    std::shared_ptr<const TMBPieceText> text_;
};

} // namespace TMB::Loftra
