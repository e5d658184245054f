#include "TMBCore/platform/text/AttributedString.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace TMB::Text {

namespace {

const Attributes& noAttributes()
{
    static const Attributes none;
    return none;
}

// Splits the run that straddles `offset` so that a run begins there.
void splitAt(std::vector<AttributedString::Run>& runs, std::size_t offset)
{
    auto found = std::find_if(runs.begin(), runs.end(), [&](const auto& run) { return run.range.contains(offset); });
    if (found == runs.end() || found->range.begin == offset) {
        return;
    }
    AttributedString::Run tail{{offset, found->range.end}, found->attributes};
    found->range.end = offset;
    runs.insert(found + 1, tail);
}

// Drops empty runs and joins neighbours with equal attributes.
void normalize(std::vector<AttributedString::Run>& runs)
{
    std::vector<AttributedString::Run> joined;
    joined.reserve(runs.size());
    for (auto& run : runs) {
        if (run.range.empty()) {
            continue;
        }
        if (!joined.empty() &&
            (joined.back().attributes == run.attributes || *joined.back().attributes == *run.attributes)) {
            joined.back().range.end = run.range.end;
        } else {
            joined.push_back(std::move(run));
        }
    }
    runs = std::move(joined);
}

} // namespace

AttributedString::AttributedString() : storage_(std::make_shared<Storage>()) {}

AttributedString::AttributedString(std::u16string text, const Attributes& attributes)
    : storage_(std::make_shared<Storage>())
{
    storage_->text = std::move(text);
    if (!storage_->text.empty()) {
        storage_->runs.push_back({{0, storage_->text.size()}, std::make_shared<const Attributes>(attributes)});
    }
}

void AttributedString::checkRange(TextRange range) const
{
    if (range.begin > range.end || range.end > length()) {
        throw std::out_of_range("range outside the attributed text");
    }
}

AttributedString::Storage& AttributedString::mutableStorage()
{
    if (storage_.use_count() > 1) {
        storage_ = std::make_shared<Storage>(*storage_);
    }
    return *storage_;
}

std::size_t AttributedString::runIndex(std::size_t offset) const
{
    if (offset >= length()) {
        throw std::out_of_range("index outside the attributed text");
    }
    const auto& runs = storage_->runs;
    auto found = std::upper_bound(runs.begin(), runs.end(), offset,
                                  [](std::size_t value, const Run& run) { return value < run.range.end; });
    return static_cast<std::size_t>(found - runs.begin());
}

const AttributedString::Run& AttributedString::runAt(std::size_t index) const
{
    return storage_->runs[runIndex(index)];
}

const Attributes& AttributedString::attributesAt(std::size_t index, TextRange* effectiveRange) const
{
    const Run& run = runAt(index);
    if (effectiveRange) {
        *effectiveRange = run.range;
    }
    return *run.attributes;
}

const Attributes& AttributedString::attributesAt(std::size_t index, TextRange* effectiveRange, TextRange limit) const
{
    checkRange(limit);
    if (!limit.contains(index)) {
        throw std::out_of_range("index outside the limiting range");
    }
    const Run& run = runAt(index);
    if (effectiveRange) {
        *effectiveRange = {std::max(run.range.begin, limit.begin), std::min(run.range.end, limit.end)};
    }
    return *run.attributes;
}

AttributedString AttributedString::substring(TextRange range) const
{
    checkRange(range);
    AttributedString result;
    result.storage_->text.assign(storage_->text, range.begin, range.length());
    const auto& runs = storage_->runs;
    // Runs tile the text in order: start at the first run that reaches into the range.
    auto run = std::upper_bound(runs.begin(), runs.end(), range.begin,
                                [](std::size_t value, const Run& candidate) { return value < candidate.range.end; });
    for (; run != runs.end() && run->range.begin < range.end; ++run) {
        const std::size_t begin = std::max(run->range.begin, range.begin);
        const std::size_t end = std::min(run->range.end, range.end);
        if (begin < end) {
            result.storage_->runs.push_back({{begin - range.begin, end - range.begin}, run->attributes});
        }
    }
    return result;
}

void AttributedString::append(std::u16string_view text, const Attributes& attributes)
{
    if (text.empty()) {
        return;
    }
    Storage& storage = mutableStorage();
    const std::size_t begin = storage.text.size();
    storage.text.append(text);
    storage.runs.push_back({{begin, storage.text.size()}, std::make_shared<const Attributes>(attributes)});
    normalize(storage.runs);
}

void AttributedString::append(const AttributedString& other)
{
    if (other.length() == 0) {
        return;
    }
    Storage& storage = mutableStorage();
    const std::size_t shift = storage.text.size();
    storage.text.append(other.string());
    for (const auto& run : other.runs()) {
        storage.runs.push_back({{run.range.begin + shift, run.range.end + shift}, run.attributes});
    }
    normalize(storage.runs);
}

void AttributedString::setAttributes(TextRange range, const Attributes& attributes)
{
    checkRange(range);
    if (range.empty()) {
        return;
    }
    auto shared = std::make_shared<const Attributes>(attributes);
    updateAttributes(range, [&](Attributes& changed) { changed = *shared; });
}

void AttributedString::updateAttributes(TextRange range, const std::function<void(Attributes&)>& change)
{
    checkRange(range);
    if (range.empty()) {
        return;
    }
    Storage& storage = mutableStorage();
    splitAt(storage.runs, range.begin);
    splitAt(storage.runs, range.end);
    for (auto& run : storage.runs) {
        if (run.range.begin >= range.begin && run.range.end <= range.end) {
            Attributes changed = *run.attributes;
            change(changed);
            run.attributes = std::make_shared<const Attributes>(std::move(changed));
        }
    }
    normalize(storage.runs);
}

void AttributedString::replaceAttributeRuns(TextRange range, std::vector<Run> runs)
{
    checkRange(range);
    std::size_t cursor = range.begin;
    for (const auto& run : runs) {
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
    Storage& storage = mutableStorage();
    auto& all = storage.runs;
    const auto first = std::upper_bound(all.begin(), all.end(), range.begin,
                                        [](std::size_t value, const Run& run) { return value < run.range.end; });
    const auto last = std::lower_bound(first, all.end(), range.end,
                                       [](const Run& run, std::size_t value) { return run.range.begin < value; });
    std::size_t from = static_cast<std::size_t>(first - all.begin());
    std::size_t to = static_cast<std::size_t>(last - all.begin());
    std::vector<Run> middle;
    middle.reserve(runs.size() + 4);
    if (from > 0) {
        middle.push_back(all[from - 1]);
    }
    if (first != last && first->range.begin < range.begin) {
        middle.push_back({{first->range.begin, range.begin}, first->attributes});
    }
    for (auto& run : runs) {
        middle.push_back(std::move(run));
    }
    if (first != last && std::prev(last)->range.end > range.end) {
        middle.push_back({{range.end, std::prev(last)->range.end}, std::prev(last)->attributes});
    }
    if (to < all.size()) {
        middle.push_back(all[to]);
        ++to;
    }
    if (from > 0) {
        --from;
    }
    normalize(middle);
    const auto at =
        all.erase(all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to));
    all.insert(at, std::make_move_iterator(middle.begin()), std::make_move_iterator(middle.end()));
}

void AttributedString::replaceCharacters(TextRange range, std::u16string_view text)
{
    checkRange(range);
    std::shared_ptr<const Attributes> inherited;
    if (!range.empty()) {
        inherited = runAt(range.begin).attributes;
    } else if (range.begin > 0) {
        inherited = runAt(range.begin - 1).attributes;
    } else if (length() > 0) {
        inherited = runAt(0).attributes;
    } else {
        inherited = std::make_shared<const Attributes>(noAttributes());
    }
    Storage& storage = mutableStorage();
    splitAt(storage.runs, range.begin);
    splitAt(storage.runs, range.end);
    const std::size_t inserted = text.size();
    std::vector<Run> runs;
    runs.reserve(storage.runs.size() + 1);
    for (const auto& run : storage.runs) {
        if (run.range.end <= range.begin) {
            runs.push_back(run);
        }
    }
    runs.push_back({{range.begin, range.begin + inserted}, inherited});
    for (const auto& run : storage.runs) {
        if (run.range.begin >= range.end) {
            runs.push_back({{run.range.begin - range.length() + inserted, run.range.end - range.length() + inserted},
                            run.attributes});
        }
    }
    storage.text.replace(range.begin, range.length(), text);
    storage.runs = std::move(runs);
    normalize(storage.runs);
}

bool operator==(const AttributedString& a, const AttributedString& b)
{
    if (a.sameObject(b)) {
        return true;
    }
    if (a.string() != b.string() || a.runs().size() != b.runs().size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.runs().size(); ++i) {
        const auto& left = a.runs()[i];
        const auto& right = b.runs()[i];
        if (left.range != right.range ||
            !(left.attributes == right.attributes || *left.attributes == *right.attributes)) {
            return false;
        }
    }
    return true;
}

} // namespace TMB::Text
