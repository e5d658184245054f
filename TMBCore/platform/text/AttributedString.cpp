/*
 * Implements copy-on-write text with attribute runs. A change first makes the storage unshared,
 * through mutableStorage or mutableText, and then passes the new runs to AttributeRuns::replace,
 * so copies taken earlier keep what they had. Characters and runs must cover the same length, so
 * each edit of the characters is paired with a replace of the runs, whose new offsets count in the
 * text after the change. The characters live either in one string or in held pieces; reads prefer
 * the pieces while they are set, and an in-place edit first joins them into a string of its own.
 */
#include "TMBCore/platform/text/AttributedString.h"

#include <stdexcept>

namespace TMB::Text {

AttributedString::AttributedString() : storage_(std::make_shared<Storage>())
{
    // length() and string() dereference the text whenever no pieces are held, so even an empty
    // string needs one.
    storage_->text = std::make_shared<std::u16string>();
}

AttributedString::AttributedString(std::u16string text, const Attributes& attributes)
    : AttributedString(std::make_shared<std::u16string>(std::move(text)), attributes)
{
    // The constructor delegated to clears this flag. The string was made here as a non-const
    // object, so mutableText may later write it in place.
    storage_->ownText = true;
}

AttributedString::AttributedString(std::shared_ptr<const std::u16string> text, const Attributes& attributes)
    : storage_(std::make_shared<Storage>())
{
    storage_->text = std::move(text);
    storage_->ownText = false;
    if (!storage_->text->empty()) {
        storage_->runs.replace({0, 0}, {{{0, storage_->text->size()}, std::make_shared<const Attributes>(attributes)}});
    }
}

AttributedString::AttributedString(std::shared_ptr<const HeldCharacters> text, const Attributes& attributes)
    : storage_(std::make_shared<Storage>())
{
    const std::size_t size = text->size();
    storage_->held = std::move(text);
    storage_->ownText = false;
    if (size > 0) {
        storage_->runs.replace({0, 0}, {{{0, size}, std::make_shared<const Attributes>(attributes)}});
    }
}

void AttributedString::checkRange(TextRange range) const
{
    // Testing the order first keeps range.length() from wrapping below zero in the callers. An end
    // equal to length() passes, so an empty range at the very end is valid.
    if (range.begin > range.end || range.end > length()) {
        throw std::out_of_range("range outside the attributed text");
    }
}

AttributedString::Storage& AttributedString::mutableStorage()
{
    // The clone shares the characters and the run chunks with the old storage; only the pointers
    // are copied, so changing attributes never copies the text.
    if (storage_.use_count() > 1) {
        storage_ = std::make_shared<Storage>(*storage_);
    }
    return *storage_;
}

std::u16string& AttributedString::mutableText()
{
    Storage& storage = mutableStorage();
    if (storage.held) {
        storage.text = std::make_shared<std::u16string>(storage.held->whole());
        storage.held.reset();
        storage.ownText = true;
    } else if (!storage.ownText || storage.text.use_count() > 1) {
        storage.text = std::make_shared<std::u16string>(*storage.text);
        storage.ownText = true;
    }
    // This storage made the string (not const) and alone holds it.
    return const_cast<std::u16string&>(*storage.text);
}

std::u16string_view AttributedString::characters(TextRange range, std::u16string& scratch) const
{
    checkRange(range);
    if (storage_->held) {
        return storage_->held->slice(range.begin, range.end, scratch);
    }
    return string().substr(range.begin, range.length());
}

AttributeRuns::Found AttributedString::runAt(std::size_t index) const
{
    if (index >= length()) {
        throw std::out_of_range("index outside the attributed text");
    }
    return storage_->runs.find(index);
}

const Attributes& AttributedString::attributesAt(std::size_t index, TextRange* effectiveRange) const
{
    // The result refers to attributes held by the runs, not to a copy, so it must not be kept
    // across a change of this string.
    const AttributeRuns::Found found = runAt(index);
    if (effectiveRange) {
        *effectiveRange = found.range;
    }
    return *found.attributes;
}

const Attributes& AttributedString::attributesAt(std::size_t index, TextRange* effectiveRange, TextRange limit) const
{
    checkRange(limit);
    if (!limit.contains(index)) {
        throw std::out_of_range("index outside the limiting range");
    }
    TextRange range;
    const Attributes& attributes = attributesAt(index, &range);
    // The index lies in both ranges, so the overlap is not empty: a run 2..10 with the limit 4..7
    // gives 4..7.
    if (effectiveRange) {
        *effectiveRange = {std::max(range.begin, limit.begin), std::min(range.end, limit.end)};
    }
    return attributes;
}

AttributedString AttributedString::substring(TextRange range) const
{
    checkRange(range);
    AttributedString result;
    std::u16string scratch;
    result.storage_->text = std::make_shared<std::u16string>(characters(range, scratch));
    std::vector<Run> runs = storage_->runs.within(range);
    for (Run& run : runs) {
        // within() answers in offsets of this text, while the result starts at 0: for the range
        // 5..9 a run 6..9 becomes 1..4.
        run.range = {run.range.begin - range.begin, run.range.end - range.begin};
    }
    result.storage_->runs.replace({0, 0}, std::move(runs));
    return result;
}

void AttributedString::append(std::u16string_view text, const Attributes& attributes)
{
    if (text.empty()) {
        return;
    }
    // Taken before the text grows; length() read afterwards gives the new end. Appending two
    // characters to three gives the run 3..5.
    const std::size_t begin = length();
    mutableText().append(text);
    storage_->runs.replace({begin, begin}, {{{begin, length()}, std::make_shared<const Attributes>(attributes)}});
}

void AttributedString::append(const AttributedString& other)
{
    if (other.length() == 0) {
        return;
    }
    const std::size_t shift = length();
    // The runs are collected before anything changes, and they share the attribute objects of the
    // other string instead of copying them.
    std::vector<Run> runs;
    runs.reserve(other.runs().size());
    for (const Run& run : other.runs()) {
        runs.push_back({{run.range.begin + shift, run.range.end + shift}, run.attributes});
    }
    mutableText().append(other.string());
    storage_->runs.replace({shift, shift}, std::move(runs));
}

void AttributedString::setAttributes(TextRange range, const Attributes& attributes)
{
    checkRange(range);
    if (range.empty()) {
        return;
    }
    mutableStorage().runs.replace(range, {{range, std::make_shared<const Attributes>(attributes)}});
}

void AttributedString::updateAttributes(TextRange range, const std::function<void(Attributes&)>& change)
{
    checkRange(range);
    if (range.empty()) {
        return;
    }
    // The changes are made on a separate list of runs, cut to the range, so if the function
    // throws, this string is still as it was.
    std::vector<Run> runs = storage_->runs.within(range);
    for (Run& run : runs) {
        Attributes changed = *run.attributes;
        change(changed);
        run.attributes = std::make_shared<const Attributes>(std::move(changed));
    }
    mutableStorage().runs.replace(range, std::move(runs));
}

void AttributedString::replaceAttributeRuns(TextRange range, std::vector<Run> runs)
{
    checkRange(range);
    std::size_t cursor = range.begin;
    for (const auto& run : runs) {
        // Each run must begin where the one before ended: over 2..8, the runs 2..5 and 5..8 pass,
        // while 2..5 and 6..8 throw. All checks come before mutableStorage, so a refused list
        // changes nothing.
        if (run.range.begin != cursor || run.range.end < run.range.begin || !run.attributes) {
            throw std::invalid_argument("attribute runs do not tile the range");
        }
        cursor = run.range.end;
    }
    if (cursor != range.end) {
        throw std::invalid_argument("attribute runs do not tile the range");
    }
    if (range.empty()) {
        return;
    }
    mutableStorage().runs.replace(range, std::move(runs));
}

std::shared_ptr<const Attributes> AttributedString::inheritedAttributes(TextRange range) const
{
    if (!range.empty()) {
        return runAt(range.begin).attributes;
    }
    if (range.begin > 0) {
        return runAt(range.begin - 1).attributes;
    }
    if (length() > 0) {
        return runAt(0).attributes;
    }
    return std::make_shared<const Attributes>();
}

void AttributedString::replaceCharacters(TextRange range, std::u16string_view text)
{
    checkRange(range);
    // Must be read before the edit, while offsets still match the old runs. The shared pointer
    // keeps the attributes alive after their run is replaced.
    const std::shared_ptr<const Attributes> inherited = inheritedAttributes(range);
    mutableText().replace(range.begin, range.length(), text);
    std::vector<Run> runs;
    if (!text.empty()) {
        runs.push_back({{range.begin, range.begin + text.size()}, inherited});
    }
    storage_->runs.replace(range, std::move(runs));
}

// Updates the runs first and leaves the old characters in place, so until the caller stores the
// edited text, length() disagrees with the runs.
AttributedString::Storage& AttributedString::prepareEdited(TextRange range, std::size_t editedLength)
{
    checkRange(range);
    // With 10 characters and the range 3..5, 8 are kept; an edited text of 12 then has 4 inserted,
    // which form the run 3..7.
    const std::size_t kept = length() - range.length();
    if (editedLength < kept) {
        throw std::invalid_argument("edited text shorter than the characters kept");
    }
    const std::size_t inserted = editedLength - kept;
    const std::shared_ptr<const Attributes> inherited = inheritedAttributes(range);
    Storage& storage = mutableStorage();
    std::vector<Run> runs;
    if (inserted > 0) {
        runs.push_back({{range.begin, range.begin + inserted}, inherited});
    }
    storage.runs.replace(range, std::move(runs));
    // The text about to be stored belongs to the caller as well, so mutableText must copy it
    // before writing.
    storage.ownText = false;
    return storage;
}

void AttributedString::replaceCharacters(TextRange range, std::shared_ptr<const std::u16string> edited)
{
    if (!edited) {
        throw std::invalid_argument("edited text shorter than the characters kept");
    }
    Storage& storage = prepareEdited(range, edited->size());
    storage.text = std::move(edited);
    // Pieces left here would still be preferred by length() and string() over the new text.
    storage.held.reset();
}

void AttributedString::replaceCharacters(TextRange range, std::shared_ptr<const HeldCharacters> edited)
{
    if (!edited) {
        throw std::invalid_argument("edited text shorter than the characters kept");
    }
    Storage& storage = prepareEdited(range, edited->size());
    storage.held = std::move(edited);
    storage.text.reset();
}

bool operator==(const AttributedString& a, const AttributedString& b)
{
    if (a.sameObject(b)) {
        return true;
    }
    // Strings sharing their characters are equal in them without reading (or joining) them.
    const bool sameCharacters = a.storage_->held ? a.storage_->held == b.storage_->held
                                                 : !b.storage_->held && a.storage_->text == b.storage_->text;
    // The lengths are compared first because string() may have to join held pieces.
    return a.length() == b.length() && (sameCharacters || a.string() == b.string()) && a.runs() == b.runs();
}

} // namespace TMB::Text
