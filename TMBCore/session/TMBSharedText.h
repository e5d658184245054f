#pragma once
// An immutable UTF-16 string whose copies share one storage: a visual map copies every run it
// keeps on each keystroke, and a run's link destination must not be copied character by character.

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
        : storage(text.empty() ? nullptr : std::make_shared<const std::u16string>(text))
    {
    }
    // Shares a string someone else already holds, such as a session's text or a map's writing text.
    explicit TMBSharedText(std::shared_ptr<const std::u16string> shared) : storage(std::move(shared)) {}
    explicit TMBSharedText(const std::shared_ptr<const TMBPieceText>& text) : storage(text ? text->shared() : nullptr)
    {
    }

    bool empty() const { return !storage; }
    std::size_t size() const { return storage ? storage->size() : 0; }
    std::u16string_view view() const { return storage ? std::u16string_view(*storage) : std::u16string_view(); }
    operator std::u16string_view() const { return view(); }

    // One storage, or one string seen twice, is equal without reading it.
    friend bool operator==(const TMBSharedText& a, const TMBSharedText& b)
    {
        return a.storage == b.storage || a == b.view();
    }
    friend bool operator==(const TMBSharedText& a, std::u16string_view b)
    {
        const std::u16string_view held = a.view();
        return held.size() == b.size() && (held.data() == b.data() || held == b);
    }
    friend bool operator==(const TMBSharedText& a, const std::u16string& b) { return a == std::u16string_view(b); }

private:
    std::shared_ptr<const std::u16string> storage;
};

} // namespace TMB::Loftra
