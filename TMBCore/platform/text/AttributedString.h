#pragma once
// UTF-16 text with attribute runs.

#include "TMBCore/platform/text/Attributes.h"
#include "TMBCore/platform/text/TextRange.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Text {

// Copies share their storage until one of them is changed, so that a copy of an unchanged string is the
// same object (`sameObject`) as the original. Adjacent runs never carry equal attributes, so every run is
// the longest effective range of its attributes.
class AttributedString {
public:
    struct Run {
        TextRange range;
        std::shared_ptr<const Attributes> attributes;
    };

    AttributedString();
    explicit AttributedString(std::u16string text, const Attributes& attributes = {});

    std::size_t length() const { return storage_->text.size(); }
    std::u16string_view string() const { return storage_->text; }
    const std::vector<Run>& runs() const { return storage_->runs; }

    // The attributes at an index and, when asked, their longest effective range clipped to `limit`.
    // Throws std::out_of_range for an index at or past the end.
    const Attributes& attributesAt(std::size_t index, TextRange* effectiveRange = nullptr) const;
    const Attributes& attributesAt(std::size_t index, TextRange* effectiveRange, TextRange limit) const;
    // The run holding an index (shared, so that code can tell two runs' attributes apart by identity).
    const Run& runAt(std::size_t index) const;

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

    bool sameObject(const AttributedString& other) const { return storage_ == other.storage_; }
    friend bool operator==(const AttributedString& a, const AttributedString& b);

private:
    struct Storage {
        std::u16string text;
        std::vector<Run> runs;
    };

    void checkRange(TextRange range) const;
    Storage& mutableStorage();
    std::size_t runIndex(std::size_t offset) const;

    std::shared_ptr<Storage> storage_;
};

} // namespace TMB::Text
