#pragma once
// UTF-16 text with attribute runs.

#include "TMBCore/platform/text/AttributeRuns.h"
#include "TMBCore/platform/text/HeldCharacters.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Text {

// Copies share their storage until one of them is changed, so that a copy of an unchanged string is the
// same object (`sameObject`) as the original. Adjacent runs never carry equal attributes, so every run is
// the longest effective range of its attributes. The characters can be a string someone else holds (a
// session's writing text), shared rather than copied, or characters held in pieces, read a stretch at a
// time and joined only for a reader of the whole string; the runs are held in shared chunks, so that a
// copy changed in one stretch shares the rest of its runs with the original.
class AttributedString {
public:
    using Run = AttributeRun;

    AttributedString();
    explicit AttributedString(std::u16string text, const Attributes& attributes = {});
    // Shares the characters of `text`, which must never change while this string or a copy holds them.
    explicit AttributedString(std::shared_ptr<const std::u16string> text, const Attributes& attributes = {});
    // Shares characters held in pieces, under the same promise.
    explicit AttributedString(std::shared_ptr<const HeldCharacters> text, const Attributes& attributes = {});

    std::size_t length() const { return storage_->held ? storage_->held->size() : storage_->text->size(); }
    // The whole text as one view (characters held in pieces are joined for it).
    std::u16string_view string() const { return storage_->held ? storage_->held->whole() : *storage_->text; }
    // The characters of a range as one view, copied into `scratch` only when held pieces split them.
    std::u16string_view characters(TextRange range, std::u16string& scratch) const;
    const AttributeRuns& runs() const { return storage_->runs; }

    // The attributes at an index and, when asked, their longest effective range clipped to `limit`.
    // Throws std::out_of_range for an index at or past the end.
    const Attributes& attributesAt(std::size_t index, TextRange* effectiveRange = nullptr) const;
    const Attributes& attributesAt(std::size_t index, TextRange* effectiveRange, TextRange limit) const;
    // The run holding an index (shared, so that code can tell two runs' attributes apart by identity), its
    // attributes seen where this string holds them.
    AttributeRuns::Found runAt(std::size_t index) const;

    AttributedString substring(TextRange range) const;

    void append(std::u16string_view text, const Attributes& attributes);
    void append(const AttributedString& other);
    void setAttributes(TextRange range, const Attributes& attributes);
    // Changes the attributes of every run inside the range with the given function.
    void updateAttributes(TextRange range, const std::function<void(Attributes&)>& change);
    // Gives a range the attributes of runs that tile it (ranges in offsets of the whole text), in one pass
    // over the runs it touches: a typography attributes a whole document this way without rescanning
    // every run for every span. Throws std::invalid_argument when the runs do not tile the range.
    void replaceAttributeRuns(TextRange range, std::vector<Run> runs);
    // The new characters take the attributes of the first replaced character, or of the one before an
    // empty range (the one after it at offset 0).
    void replaceCharacters(TextRange range, std::u16string_view text);
    // The same change when the caller already holds the whole changed text: `edited` is this text with the
    // range replaced, and is shared rather than copied (the same promise as the sharing constructor's).
    // Throws std::invalid_argument when `edited` is shorter than the characters kept.
    void replaceCharacters(TextRange range, std::shared_ptr<const std::u16string> edited);
    void replaceCharacters(TextRange range, std::shared_ptr<const HeldCharacters> edited);

    bool sameObject(const AttributedString& other) const { return storage_ == other.storage_; }
    friend bool operator==(const AttributedString& a, const AttributedString& b);

private:
    struct Storage {
        std::shared_ptr<const std::u16string> text;
        // The characters when they are held in pieces (then `text` is unset until the string is changed).
        std::shared_ptr<const HeldCharacters> held;
        // Whether this storage made `text` itself, so that it may write it while no one else holds it.
        bool ownText = true;
        AttributeRuns runs;
    };

    void checkRange(TextRange range) const;
    Storage& mutableStorage();
    std::u16string& mutableText();
    std::shared_ptr<const Attributes> inheritedAttributes(TextRange range) const;
    // Gives the characters an edited text of `editedLength` makes in the range the attributes they take;
    // the caller then sets that text as the storage's characters.
    Storage& prepareEdited(TextRange range, std::size_t editedLength);

    std::shared_ptr<Storage> storage_;
};

} // namespace TMB::Text
