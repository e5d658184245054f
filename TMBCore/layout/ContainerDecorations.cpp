// What block quotes, list items and footnote definitions draw beside their content: a bar per quote from
// its first line to its last, a bullet, number or task box ending 6 points before each list item's text,
// and footnote labels in the left margin (on paper, the page's margin) when they fit. The container indent grows so that the widest
// list number of the document fits before its text. Only the items inside containers are looked at;
// after an edit of one top-level block (or of one item of a top-level list) they are the previous
// presentation's but for that block's (or item's), found without reading every item, and the marks and bars
// of the others are taken over where nothing they are made from changed: those before the edit, and those
// after it when they kept their places, at once.

#include "TMBCore/layout/KeptDrawing.h"
#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/TMBFlowJump.h"
#include "TMBCore/layout/TMBSharedChunks.h"
#include "TMBCore/layout/TMBWritingPresentation.h"
#include "TMBCore/layout/UnmovedChunks.h"
#include "TMBCore/platform/text/Typesetter.h"

#include <algorithm>
#include <map>
#include <span>
#include <string>

namespace TMB::Loftra {

namespace {

using namespace detail;

constexpr double markerGap = 6;  // between a marker's right edge and the item's text
constexpr double numberRoom = 8; // beside the widest list number in the indent
constexpr double labelGap = 8;   // between a footnote label and the flow's left edge
constexpr double quoteBarWidth = 3;
constexpr double quoteBarPosition = 0.25; // of the indent step, from the container's left edge
constexpr double systemFontShare = 1.5;   // the indent step is this many times the body size

std::u16string numberMarker(std::int64_t number)
{
    const std::string digits = std::to_string(number) + ".";
    return std::u16string(digits.begin(), digits.end());
}

std::u16string bulletMarker(std::size_t listDepth)
{
    return listDepth <= 1 ? u"\u2022" : listDepth == 2 ? u"\u25E6" : u"\u25AA";
}

std::u16string trimmed(std::u16string_view text)
{
    auto blank = [](char16_t unit) {
        return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\r' || unit == 0x0B || unit == 0x0C ||
               unit == 0x85 || unit == 0xA0 || unit == 0x2028 || unit == 0x2029 || unit == 0x3000 ||
               (unit >= 0x2000 && unit <= 0x200A);
    };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin])) {
        ++begin;
    }
    while (end > begin && blank(text[end - 1])) {
        --end;
    }
    return std::u16string(text.substr(begin, end - begin));
}

struct Measured {
    double width = 0;
    double ascent = 0;
    double descent = 0;
    Graphics::Rect glyphs = Graphics::Rect::null(); // ink around the baseline's left end, y downwards
};

// The top of a mark's line box beside an item whose origin is `originY`: its baseline on the first line's.
double markTop(double originY, const TMBParagraphLinesSummary& lines, double ascent)
{
    return originY + lines.firstTop + std::max(lines.firstBaseline.value_or(0) - ascent, 0.0);
}

// What a mark's glyphs cover, for a mark of a size whose line box starts at (x, y).
TMBFlowRect markInk(const Measured& size, double x, double y)
{
    const Graphics::Rect ink =
        size.glyphs.isNull() ? Graphics::Rect{x, y, 0, 0} : size.glyphs.offsetBy(x, y + size.ascent);
    return TMBFlowRect{ink.x, ink.y, ink.width, ink.height};
}

// The sizes of marker texts in fonts, each (font, text) pair measured once for every presentation made on
// a thread: an edit that moves the marks below it measures the same bullets and numbers again and again, and
// a size depends on nothing but its font and text. Everything is forgotten past a bound, which only a writer
// zooming through many sizes of long numbered lists reaches.
class MarkerSizes {
public:
    Measured of(const Text::Font& font, const std::u16string& text)
    {
        // List items start in a few fonts (body, emphasis, code...), met in any order: one cache each.
        auto byFont =
            std::find_if(fonts_.begin(), fonts_.end(), [&font](const auto& held) { return held.first == font; });
        if (byFont == fonts_.end()) {
            byFont = fonts_.insert(fonts_.end(), {font, {}});
        }
        auto& cache = byFont->second;
        if (const auto found = cache.find(text); found != cache.end()) {
            return found->second;
        }
        Text::Attributes attributes;
        attributes.font = font;
        const Text::Line line = Text::makeLine(Text::AttributedString(text, attributes));
        const Measured size{.width = line.width(),
                            .ascent = line.ascent(),
                            .descent = line.descent(),
                            .glyphs = drawnInk(line, {0, 0})};
        if (++sizes_ > mostSizes) {
            fonts_.clear();
            sizes_ = 0;
        } else {
            cache.emplace(text, size);
        }
        return size;
    }

private:
    static constexpr std::size_t mostSizes = 4096;
    std::vector<std::pair<Text::Font, std::map<std::u16string, Measured>>> fonts_;
    std::size_t sizes_ = 0;
};

Measured markerSize(const Text::Font& font, const std::u16string& text)
{
    thread_local MarkerSizes sizes;
    return sizes.of(font, text);
}

// Measures marker texts in fonts, each (font, text) pair looked up once per call, and makes their attributed
// texts, each (font, text, colour) once per call (copies share their storage).
class MarkerMeasure {
public:
    Measured measure(const Text::Font& font, const std::u16string& text) { return entry(font, text).size; }

    Text::AttributedString marker(const Text::Font& font, const std::u16string& text, Graphics::Color color)
    {
        Entry& found = entry(font, text);
        if (!found.marker || found.color != color) {
            Text::Attributes attributes;
            attributes.font = font;
            attributes.foreground = color;
            found.marker = Text::AttributedString(text, attributes);
            found.color = color;
        }
        return *found.marker;
    }

private:
    struct Entry {
        Measured size;
        std::optional<Text::AttributedString> marker{};
        Graphics::Color color{};
    };

    Entry& entry(const Text::Font& font, const std::u16string& text)
    {
        auto byFont =
            std::find_if(fonts_.begin(), fonts_.end(), [&font](const auto& held) { return held.first == font; });
        if (byFont == fonts_.end()) {
            byFont = fonts_.insert(fonts_.end(), {font, {}});
        }
        auto& cache = byFont->second;
        auto found = cache.find(text);
        if (found == cache.end()) {
            found = cache.emplace(text, Entry{.size = markerSize(font, text)}).first;
        }
        return found->second;
    }

    std::vector<std::pair<Text::Font, std::map<std::u16string, Entry>>> fonts_;
};

// The containers met so far at each depth of the ancestor chains. The items of one container follow one
// another, so a container met again at its depth is the last one met there.
template <class Value>
class ContainersByDepth {
public:
    // The value of the container at a depth, when it is the last one met there.
    Value* find(std::size_t depth, const TMBFlowPath& path)
    {
        if (depth < last_.size() && last_[depth] && last_[depth]->first == path) {
            return &last_[depth]->second;
        }
        return nullptr;
    }

    void meet(std::size_t depth, const TMBFlowPath& path, Value value)
    {
        if (last_.size() <= depth) {
            last_.resize(depth + 1);
        }
        last_[depth].emplace(path, std::move(value));
    }

private:
    std::vector<std::optional<std::pair<TMBFlowPath, Value>>> last_;
};

// The font attribute of the full backing at an offset, remembering the effective range of the last read.
class BackingFonts {
public:
    explicit BackingFonts(const Text::AttributedString& backing) : backing_(backing) {}

    std::optional<Text::Font> at(std::uint64_t offset)
    {
        if (offset >= backing_.length()) {
            return std::nullopt;
        }
        if (!(offset >= range_.begin && offset < range_.end)) {
            font_ = backing_.attributesAt(offset, &range_).font;
        }
        return font_;
    }

private:
    const Text::AttributedString& backing_;
    Text::TextRange range_{0, 0};
    std::optional<Text::Font> font_;
};

bool inContainer(const TMBFlowItem& item)
{
    for (std::size_t k = 0; k < containerChainLength(item); ++k) {
        const TMBBlockKind kind = containerChainAt(item, k).kind;
        if (kind == TMBBlockKind::blockQuote || kind == TMBBlockKind::listItem ||
            kind == TMBBlockKind::footnoteDefinition) {
            return true;
        }
    }
    return false;
}

// The flow item of item `index` of a frame. Item i of a frame stands for item i of its index, and the
// index's is read where the two agree: the frame's items past the first screen are made on first read, and
// finding the containers of a long list through them would make every one of them before the first paint.
const TMBFlowItem& flowItemOf(const TMBFlowLayoutFrame& frame, std::size_t index)
{
    if (frame.ownerIndex && frame.ownerIndex->items.size() == frame.items.size()) {
        return frame.ownerIndex->items[index];
    }
    return *frame.items[index].item;
}

TMBSharedVector<std::uint64_t> containerItemsOf(const TMBFlowLayoutFrame& frame)
{
    std::vector<std::uint64_t> items;
    for (std::size_t index = 0; index < frame.items.size(); ++index) {
        if (inContainer(flowItemOf(frame, index))) {
            items.push_back(index);
        }
    }
    return items;
}

// The items [first, end) that `inside` holds for, found from the first item that starts at `begin`, and the
// document's empty slots among them.
template <typename Inside>
std::pair<std::size_t, std::size_t> itemRun(const TMBFlowItemList& items, std::uint64_t begin, const Inside& inside)
{
    std::size_t first = static_cast<std::size_t>(
        std::lower_bound(items.begin(), items.end(), begin,
                         [](const TMBFlowItem& item, std::uint64_t at) { return item.projected.begin < at; }) -
        items.begin());
    while (first > 0 && inside(items[first - 1])) {
        --first;
    }
    while (first < items.size() && items[first].projected.begin == begin && !inside(items[first])) {
        ++first;
    }
    std::size_t end = first;
    while (end < items.size() && inside(items[end])) {
        ++end;
    }
    return {first, end};
}

// The items of top-level blocks [block, block + count) and of the document's empty slots between them,
// whose writing text is `writing`.
std::pair<std::size_t, std::size_t> blockItems(const TMBFlowItemList& items, TMBSlice writing, std::uint64_t block,
                                               std::uint64_t count)
{
    return itemRun(items, writing.begin,
                   [&](const TMBFlowItem& item) { return inBlockRun(item, block, count, writing); });
}

// The items of the items [first, first + count) of the top-level list `block`, whose writing text starts at
// `begin`.
std::pair<std::size_t, std::size_t> listItemItems(const TMBFlowItemList& items, std::uint64_t begin,
                                                  std::uint64_t block, std::uint64_t first, std::uint64_t count)
{
    return itemRun(items, begin, [&](const TMBFlowItem& item) {
        const TMBFlowPath& path = item.owner.path;
        return path.size() >= 2 && path[0] == block && path[1] >= first && path[1] < first + count;
    });
}

// How the items of a frame stand to those of the index the known container items were found in: the same
// index, or one rebased from an index of the same parse over the session's last edit, which re-read one
// top-level block (or a run of them, or some items of a top-level list) and moved every other item with its
// containers, changing only its offsets and top-level indices. The new items [editedBegin, editedEnd) stand
// where the old items [oldEditedBegin, oldEditedEnd) stood; their bounds are those of top-level blocks or of
// a top-level list's items, across which nothing an item draws depends on the items before it.
struct ItemCorrespondence {
    std::size_t editedBegin = 0;
    std::size_t editedEnd = 0;
    std::size_t oldEditedBegin = 0;
    std::size_t oldEditedEnd = 0;

    // The old item that a new one outside the edited block was; nothing inside it.
    std::optional<std::size_t> previousItem(std::size_t item) const
    {
        if (item < editedBegin) {
            return item;
        }
        if (item >= editedEnd) {
            return item - editedEnd + oldEditedEnd;
        }
        return std::nullopt;
    }
};

std::optional<ItemCorrespondence> correspondence(const TMBContainerItems& known, const TMBFlowLayoutFrame& frame,
                                                 const TMBLoftraSession& session)
{
    const TMBFlowOwnerIndex* before = known.index.get();
    const TMBFlowOwnerIndex* after = frame.ownerIndex.get();
    if (!before || !after || after->items.size() != frame.items.size()) {
        return std::nullopt;
    }
    if (before == after) {
        return ItemCorrespondence{};
    }
    const std::optional<TMBParagraphChangeReceipt>& receipt = sessionBlockReceipt(session);
    if (!after->rebased || !receipt || receipt->oldGeneration != before->generation ||
        receipt->newGeneration != after->generation || receipt->oldRevision != before->revision ||
        receipt->newRevision != after->revision) {
        return std::nullopt;
    }
    const auto [first, end] = blockItems(after->items, receipt->newVisual, receipt->blockIndex, receipt->newBlocks);
    const auto [oldFirst, oldEnd] =
        blockItems(before->items, receipt->oldVisual, receipt->blockIndex, receipt->oldBlocks);
    if (first == end || oldFirst == oldEnd || first != oldFirst ||
        after->items.size() - end != before->items.size() - oldEnd) {
        return std::nullopt;
    }
    // A list of which only some items were re-read, as many as there were: the list's other items keep
    // their numbers and draw as they did wherever they stay in place.
    if (const std::optional<TMBReceiptListItems>& edited = receipt->items;
        edited && edited->oldItems == edited->newItems) {
        const auto [itemFirst, itemEnd] = listItemItems(after->items, edited->newVisual.begin, receipt->blockIndex,
                                                        edited->first, edited->newItems);
        const auto [oldItemFirst, oldItemEnd] = listItemItems(before->items, edited->oldVisual.begin,
                                                              receipt->blockIndex, edited->first, edited->oldItems);
        if (itemFirst < itemEnd && oldItemFirst < oldItemEnd && itemFirst == oldItemFirst && itemFirst >= first &&
            itemEnd <= end && oldItemEnd <= oldEnd && end - itemEnd == oldEnd - oldItemEnd) {
            return ItemCorrespondence{
                .editedBegin = itemFirst, .editedEnd = itemEnd, .oldEditedBegin = oldItemFirst, .oldEditedEnd = oldItemEnd};
        }
    }
    return ItemCorrespondence{.editedBegin = first, .editedEnd = end, .oldEditedBegin = oldFirst, .oldEditedEnd = oldEnd};
}

// The container items of `frame` from those known for the index it corresponds to: only the edited
// block's items are looked at, the others keep (or shift) their indices. The known vector itself when
// nothing changed in it.
TMBSharedVector<std::uint64_t> containerItemsAfter(const TMBContainerItems& known, const TMBFlowLayoutFrame& frame,
                                                   const ItemCorrespondence& items)
{
    const std::vector<std::uint64_t>& old = known.items;
    const auto oldEditedFirst = std::lower_bound(old.begin(), old.end(), items.oldEditedBegin);
    const auto oldEditedEnd = std::lower_bound(oldEditedFirst, old.end(), items.oldEditedEnd);
    std::vector<std::uint64_t> fresh;
    for (std::size_t index = items.editedBegin; index < items.editedEnd; ++index) {
        if (inContainer(flowItemOf(frame, index))) {
            fresh.push_back(index);
        }
    }
    if (fresh.empty() && oldEditedFirst == oldEditedEnd && items.editedEnd == items.oldEditedEnd) {
        return known.items;
    }
    std::vector<std::uint64_t> found(old.begin(), oldEditedFirst);
    found.reserve(old.size() + fresh.size());
    found.insert(found.end(), fresh.begin(), fresh.end());
    for (auto index = oldEditedEnd; index != old.end(); ++index) {
        found.push_back(*index - items.oldEditedEnd + items.editedEnd);
    }
    return found;
}

// Whether the previous presentation's marks and bars were made with this one's geometry, colours and
// default font, from a typography this one's was derived from (or the same); `changed` then holds the
// stretch whose text and attributes may differ from the previous typography's (none when it is the same).
bool madeAlike(const TMBContainerItems& now, const TMBWritingTypography& typography,
               const TMBWritingPresentation& previous, std::optional<TMBSlice>& changed)
{
    const TMBContainerItems& before = previous.containerItems;
    if (now.width != before.width || now.indentStep != before.indentStep || now.originX != before.originX ||
        now.labelReach != before.labelReach || !(now.markerColor == before.markerColor) ||
        !(now.labelColor == before.labelColor) || before.barItems.size() != previous.quoteBars.size()) {
        return false;
    }
    const auto& snapshot = typography.defaultSnapshot;
    const auto& previousSnapshot = previous.frame.snapshot;
    if (!snapshot || !previousSnapshot ||
        !(snapshot->defaultAttributes.font == previousSnapshot->defaultAttributes.font)) {
        return false;
    }
    changed.reset();
    if (snapshot != previousSnapshot) {
        if (!snapshot->derivation || snapshot->derivation->previousSerial != previousSnapshot->serial) {
            return false;
        }
        changed = snapshot->derivation->changed;
    }
    return true;
}

// Whether an item draws its marks and bars exactly as the previous frame's item it corresponds to: its text
// and attributes lie outside the changed stretch, and it is placed at the same place and height with the
// very same lines (immutable and shared), the only other things marks and bars are made from.
bool drawnAlike(const TMBPlacedFlowItem& placed, const TMBPlacedFlowItem& was, const std::optional<TMBSlice>& changed)
{
    const TMBSlice projected = placed.item->projected;
    if (changed && projected.end >= changed->begin && projected.begin <= changed->end) {
        return false;
    }
    // Told apart by their source: reading a far paragraph's lines would lay them out again.
    const TMBParagraphLines none;
    const TMBParagraphLines& lines = placed.paragraph ? placed.paragraph->local : none;
    const TMBParagraphLines& previousLines = was.paragraph ? was.paragraph->local : none;
    return placed.origin == was.origin && placed.height == was.height && placed.codeInset == was.codeInset &&
           lines == previousLines;
}

// The first of a frame's items for which `past` holds (it holds for every item after one it holds for), or
// the count of items: searched outwards from item `near`, so that only the items around `near` and around the
// answer are read (reading a moved chunk makes its moved copy).
template <class Past>
std::size_t firstPast(const TMBChunkedVector<TMBPlacedFlowItem>& items, std::size_t near, const Past& past)
{
    std::size_t low = 0;              // no item before it is past
    std::size_t high = items.size(); // past, or the end
    if (near < high && past(items[near])) {
        high = near;
        for (std::size_t step = 1; high > low; step *= 2) {
            const std::size_t probe = high - std::min(step, high);
            if (!past(items[probe])) {
                low = probe + 1;
                break;
            }
            high = probe;
        }
    } else if (near < high) {
        low = near + 1;
        for (std::size_t step = 1; near + step < high; step *= 2) {
            if (past(items[near + step])) {
                high = near + step;
                break;
            }
            low = near + step + 1;
        }
    } else {
        low = high;
    }
    return static_cast<std::size_t>(std::partition_point(items.begin() + static_cast<std::ptrdiff_t>(low),
                                                         items.begin() + static_cast<std::ptrdiff_t>(high),
                                                         [&](const TMBPlacedFlowItem& item) { return !past(item); }) -
                                    items.begin());
}

// Whether each of the `items` (indices the same in both frames) draws its marks and bars as the previous
// frame's. An item of a chunk both frames hold at the same places is drawn alike unless its text meets the
// changed stretch: such chunks are not read (reading a moved chunk makes its moved copy), only the items
// around the stretch are found, by the writing order of the items, looking from item `near` (where the edit
// was) outwards.
bool everyItemDrawnAlike(std::span<const std::uint64_t> items, const TMBFlowLayoutFrame& frame,
                         const TMBFlowLayoutFrame& previous, const std::optional<TMBSlice>& changed, std::size_t near)
{
    const auto& placed = frame.items;
    std::size_t meetFirst = placed.size();
    std::size_t meetEnd = placed.size();
    if (changed) {
        meetFirst = firstPast(placed, near,
                              [&](const TMBPlacedFlowItem& item) { return item.item->projected.end >= changed->begin; });
        meetEnd = firstPast(placed, meetFirst,
                            [&](const TMBPlacedFlowItem& item) { return item.item->projected.begin > changed->end; });
    }
    // The items come in order: the verdict on the chunk of the item before is kept while the items lie in it.
    // A chunk that holds the very items the previous one held under another move of y is taken as moved, unread:
    // an answer that might be too strict only leaves the items to be decorated (or taken over moved) after all.
    std::size_t keptEnd = 0;
    std::size_t judgedEnd = 0;
    return std::all_of(items.begin(), items.end(), [&](std::uint64_t index) {
        if (index >= judgedEnd) {
            const std::size_t chunk = placed.chunkOf(index);
            const std::size_t was = previous.items.chunkOf(index);
            const auto view = placed.chunk(chunk);
            judgedEnd = view.end;
            const bool samePlaces = view.first == previous.items.chunk(was).first;
            if (samePlaces && detail::readsAsUnmoved(placed, chunk, previous.items, was)) {
                keptEnd = view.end;
            } else if (samePlaces && detail::readsAsMoved(placed, chunk, previous.items, was)) {
                return false;
            } else {
                keptEnd = 0;
            }
        }
        const bool kept = index < keptEnd;
        if (kept && (index < meetFirst || index >= meetEnd)) {
            return true;
        }
        return drawnAlike(placed[index], previous.items[index], changed);
    });
}

// Whether a placed item draws the marks of the previous frame's item it was, but for its height on the page:
// the same placement with the very same lines at the same x.
bool drawnAlikeMoved(const TMBPlacedFlowItem& placed, const TMBPlacedFlowItem& was)
{
    const TMBParagraphLines none;
    const TMBParagraphLines& lines = placed.paragraph ? placed.paragraph->local : none;
    const TMBParagraphLines& previousLines = was.paragraph ? was.paragraph->local : none;
    return placed.origin.has_value() == was.origin.has_value() && (!placed.origin || placed.origin->x == was.origin->x) &&
           placed.height == was.height && placed.codeInset == was.codeInset &&
           placed.indentedFromRight == was.indentedFromRight &&
           TMBEstimatedPlacement(placed) == TMBEstimatedPlacement(was) && lines == previousLines;
}

// The items below the edited ones whose marks are taken over moved: from `first` on, `shift` items further
// (wrapping when they moved up).
struct MovedItems {
    std::uint64_t first = 0;
    std::uint64_t shift = 0;
};

// The items below the edited ones, from the first container item past the changed stretch that starts a
// block of its own, that draw their marks as the items they were but for their height on the page; `below`
// holds the container items below the edited ones. Both frames laid them all out, they draw no quote bar (a
// bar spans items: its height would have to be gathered again), and each is in a chunk that holds the very
// items it held (told from storage, so that no moved chunk is made) or is read and found placed alike. A mark's
// font is the one its item's text starts in: past the stretch, the previous one.
std::optional<MovedItems> movedBelow(std::span<const std::uint64_t> below, const TMBFlowLayoutFrame& frame,
                                     const TMBWritingPresentation& previous, const ItemCorrespondence& items,
                                     const std::optional<TMBSlice>& changed)
{
    const TMBFlowLayoutFrame& was = previous.frame;
    const std::size_t laid = frame.deferredFrom.value_or(frame.items.size());
    const std::size_t previousLaid = was.deferredFrom.value_or(was.items.size());
    if (items.editedEnd >= laid || items.oldEditedEnd > previousLaid ||
        laid - items.editedEnd != previousLaid - items.oldEditedEnd) {
        return std::nullopt;
    }
    // The items follow the writing order: only the first few may start within the stretch. The edited items
    // end a block (or a top-level list's item), and so does the item before any other block's first.
    std::size_t from = 0;
    if (changed) {
        const auto startsBlock = [&](std::size_t at) {
            return at == 0 || topLevelBlock(flowItemOf(frame, below[at])) !=
                                  topLevelBlock(flowItemOf(frame, below[at - 1]));
        };
        while (from < below.size() &&
               (flowItemOf(frame, below[from]).projected.begin < changed->end || !startsBlock(from))) {
            ++from;
        }
    }
    if (from == below.size()) {
        return std::nullopt;
    }
    const std::uint64_t shift = items.editedEnd - items.oldEditedEnd;
    const std::vector<std::uint64_t>& openers = previous.containerItems.barItems;
    if (const auto opener = std::lower_bound(openers.begin(), openers.end(), below[from] - shift);
        opener != openers.end() && *opener < previousLaid) {
        return std::nullopt;
    }
    std::size_t judgedEnd = 0;
    bool kept = false; // the verdict on the chunk of the item before, kept while the items lie in it
    for (const std::uint64_t index : below.subspan(from)) {
        if (index >= judgedEnd) {
            const std::size_t c = frame.items.chunkOf(index);
            const auto view = frame.items.chunk(c);
            judgedEnd = view.end;
            kept = false;
            if (view.first >= items.editedEnd) {
                const std::size_t d = was.items.chunkOf(view.first - shift);
                kept = was.items.chunk(d).first == view.first - shift && readsAsMoved(frame.items, c, was.items, d);
            }
        }
        if (!kept && !drawnAlikeMoved(frame.items[index], was.items[index - shift])) {
            return std::nullopt;
        }
    }
    return MovedItems{.first = below[from], .shift = shift};
}

// The page draws only the marks of the items that meet its clip, so each mark's ink is its item's. When the
// frame took over every item the previous one laid out, the previous ink already holds their marks' reach:
// only the marks of the items after them are folded.
void foldMarkInk(TMBWritingPresentation& presentation, const TMBWritingPresentation* previous)
{
    const auto& marks = presentation.listMarks;
    auto unfolded = marks.begin();
    const std::size_t kept = itemsDecoratedBefore(presentation.frame, previous);
    if (previous && tookOverPreviousInk(presentation.frame, *previous, kept)) {
        unfolded = std::partition_point(marks.begin(), marks.end(),
                                        [kept](const TMBListMark& mark) { return mark.itemIndex < kept; });
    }
    Detail::TMBItemInkFolder folder(presentation.frame);
    for (; unfolded != marks.end(); ++unfolded) {
        folder.fold(unfolded->itemIndex, *unfolded->ink);
    }
}

// Makes the marks and bars of container items, one item at a time in the frame's order. What an item draws
// depends on the containers met before it only within its own top-level block, so the items of a block
// may also take over the previous presentation's marks and bars as a whole.
class Decorator {
public:
    Decorator(const TMBFlowLayoutFrame& frame, const TMBWritingTypography& typography, const TMBContainerItems& known)
        : frame_(frame), typography_(typography), indentStep_(known.indentStep), originX_(known.originX),
          labelReach_(known.labelReach), labelColor_(known.labelColor), fonts_(typography.fullBacking),
          fallbackFont_(Text::Font::system(known.indentStep / systemFontShare)),
          indentedLevels_(detail::indentedLevels(frame.width, known.indentStep))
    {
    }

    TMBChunkedVector<TMBListMark> marks;
    std::vector<TMBFlowRect> bars;
    std::vector<std::uint64_t> barItems;

    void decorate(std::uint64_t itemIndex)
    {
        const TMBFlowLayoutFrame& frame = frame_;
        const double indentStep = indentStep_;
        const double originX = originX_;
        const Graphics::Color markerColor = typography_.markerColor;
        const TMBPlacedFlowItem& placed = frame.items[itemIndex];
        const TMBFlowItem& item = *placed.item;
        const bool isPlaced = placed.origin && placed.height && !TMBEstimatedPlacement(placed);
        // Read only for the items that get a mark: most items have none.
        auto markAt = [&](const Text::Font& font, const std::u16string& text, Graphics::Color color, auto x,
                          bool task) {
            const Measured size = measure_.measure(font, text);
            TMBListMark mark{.marker = measure_.marker(font, text, color),
                             .x = x(size.width),
                             .y = markTop(placed.origin->y, linesOf(placed), size.ascent),
                             .width = size.width,
                             .height = size.ascent + size.descent,
                             .ascent = size.ascent,
                             .task = task,
                             .itemIndex = itemIndex};
            mark.ink = markInk(size, mark.x, mark.y);
            return mark;
        };
        // Right-to-left text has its containers' bars and marks on its right, mirrored.
        const bool fromRight = placed.indentedFromRight;
        const double rightEdge = originX + frame.width;
        std::size_t containers = 0;
        std::size_t lists = 0;
        for (std::size_t k = 0; k < containerChainLength(item); ++k) {
            const TMBFlowOwner& ancestor = containerChainAt(item, k);
            const bool container =
                ancestor.kind == TMBBlockKind::blockQuote || ancestor.kind == TMBBlockKind::listItem;
            if (container && containers == indentedLevels_) {
                break; // nested past the indented levels: the deepest indented container's content
            }
            const double left = originX + static_cast<double>(containers) * indentStep;
            const double right = rightEdge - static_cast<double>(containers) * indentStep;
            if (ancestor.kind == TMBBlockKind::list) {
                ++lists;
            } else if (ancestor.kind == TMBBlockKind::blockQuote) {
                ++containers;
                if (!isPlaced) {
                    continue;
                }
                const double inset = placed.codeInset ? TMBCodeInset::top : 0;
                double top = placed.origin->y - inset;
                double bottom = placed.origin->y + *placed.height + inset;
                if (const TMBParagraphLinesSummary lines = linesOf(placed); lines.lineCount > 0) {
                    top = placed.origin->y + lines.firstTop;
                    bottom = placed.origin->y + lines.height;
                }
                if (const std::size_t* found = quoteBars_.find(k, ancestor.path)) {
                    TMBFlowRect& bar = bars[*found];
                    bar.height = std::max(bar.y + bar.height, bottom) - bar.y;
                } else {
                    quoteBars_.meet(k, ancestor.path, bars.size());
                    const double x = fromRight ? right - indentStep * quoteBarPosition - quoteBarWidth
                                               : left + indentStep * quoteBarPosition;
                    bars.push_back({x, top, quoteBarWidth, bottom - top});
                    barItems.push_back(itemIndex);
                }
            } else if (ancestor.kind == TMBBlockKind::listItem) {
                ++containers;
                if (seen_.find(k, ancestor.path)) {
                    continue;
                }
                seen_.meet(k, ancestor.path, true);
                if (!isPlaced) {
                    continue;
                }
                std::u16string text;
                if (ancestor.task) {
                    text = ancestor.checked ? u"\u2611" : u"\u2610";
                } else if (k > 0 && containerChainAt(item, k - 1).kind == TMBBlockKind::list &&
                           containerChainAt(item, k - 1).ordered && !ancestor.path.empty()) {
                    text = numberMarker(static_cast<std::int64_t>(containerChainAt(item, k - 1).startNumber) +
                                        static_cast<std::int64_t>(ancestor.path[ancestor.path.size() - 1]));
                } else {
                    text = bulletMarker(lists);
                }
                std::optional<Text::Font> font;
                if (item.projected.begin != item.projected.end) {
                    font = fonts_.at(item.projected.begin);
                }
                marks.push_back(markAt(
                    font ? *font : fallbackFont_, text, markerColor,
                    [&](double width) {
                        return fromRight ? right - indentStep + markerGap : left + indentStep - width - markerGap;
                    },
                    ancestor.task));
            } else if (ancestor.kind == TMBBlockKind::footnoteDefinition) {
                if (seen_.find(k, ancestor.path)) {
                    continue;
                }
                seen_.meet(k, ancestor.path, true);
                if (!isPlaced) {
                    continue;
                }
                const std::u16string label = trimmed(ancestor.label);
                TMBListMark mark = markAt(
                    labelFont(), label, labelColor_,
                    [&](double width) { return std::max(originX - width - labelGap, -labelReach_); }, false);
                const double space = measure_.measure(labelFont(), u" ").width;
                if (originX >= mark.width + mark.x + space) {
                    marks.push_back(std::move(mark));
                }
            }
        }
    }

    // Takes over the previous presentation's marks and bars of the items [begin, end), which stand at the
    // same indices in both frames, after those made so far.
    void takeOverRange(std::uint64_t begin, std::uint64_t end, const TMBWritingPresentation& previous)
    {
        const auto& previousMarks = previous.listMarks;
        const auto markOf = [&](std::uint64_t index) {
            return static_cast<std::size_t>(
                std::lower_bound(previousMarks.begin(), previousMarks.end(), index,
                                 [](const TMBListMark& held, std::uint64_t at) { return held.itemIndex < at; }) -
                previousMarks.begin());
        };
        marks.append(previousMarks, markOf(begin), markOf(end));
        const std::vector<std::uint64_t>& openers = previous.containerItems.barItems;
        const auto openersBegin = std::lower_bound(openers.begin(), openers.end(), begin);
        const auto openersEnd = std::lower_bound(openersBegin, openers.end(), end);
        barItems.insert(barItems.end(), openersBegin, openersEnd);
        bars.insert(bars.end(), previous.quoteBars.begin() + (openersBegin - openers.begin()),
                    previous.quoteBars.begin() + (openersEnd - openers.begin()));
    }

    // Takes over the previous presentation's marks and bars of a group of container items of one top-level
    // block outside the edited one, when every item of the group is drawn as before; false, with nothing
    // taken, when one is not.
    bool takeOver(std::span<const std::uint64_t> group, const TMBWritingPresentation& previous,
                  const ItemCorrespondence& correspondence, const std::optional<TMBSlice>& changed)
    {
        const auto& previousItems = previous.frame.items;
        for (const std::uint64_t index : group) {
            const std::optional<std::size_t> was = correspondence.previousItem(index);
            if (!was || *was >= previousItems.size() || !drawnAlike(frame_.items[index], previousItems[*was], changed)) {
                return false;
            }
        }
        // One block lies wholly before or after the edited one: its items moved by one count. Wraps when
        // they moved up.
        const std::uint64_t moved = group.front() - *correspondence.previousItem(group.front());
        const std::uint64_t first = group.front() - moved;
        const std::uint64_t last = group.back() - moved;
        const auto& previousMarks = previous.listMarks;
        auto mark = std::lower_bound(previousMarks.begin(), previousMarks.end(), first,
                                     [](const TMBListMark& held, std::uint64_t index) { return held.itemIndex < index; });
        for (; mark != previousMarks.end() && mark->itemIndex <= last; ++mark) {
            TMBListMark moving = *mark;
            moving.itemIndex += moved;
            marks.push_back(std::move(moving));
        }
        const std::vector<std::uint64_t>& openers = previous.containerItems.barItems;
        for (auto opener = std::lower_bound(openers.begin(), openers.end(), first);
             opener != openers.end() && *opener <= last; ++opener) {
            bars.push_back(previous.quoteBars[static_cast<std::size_t>(opener - openers.begin())]);
            barItems.push_back(*opener + moved);
        }
        return true;
    }

    // Takes over the previous presentation's marks of the items [begin, end) below the edited ones, which
    // moved there by `shift` items (wrapping when they moved up) and by some height, each drawn as before but
    // for its place (see movedBelow): a mark's y and ink are made from its item's new origin as decorating the
    // item makes them, the rest is the previous mark's. The items are read as their chunks store them.
    void takeOverMoved(std::uint64_t begin, std::uint64_t end, std::uint64_t shift,
                       const TMBWritingPresentation& previous)
    {
        const auto& previousMarks = previous.listMarks;
        auto mark = std::lower_bound(previousMarks.begin(), previousMarks.end(), begin - shift,
                                     [](const TMBListMark& held, std::uint64_t at) { return held.itemIndex < at; });
        StoredPlacedItems stored(frame_.items);
        const Text::AttributedString* measuredMarker = nullptr;
        Measured size;
        for (; mark != previousMarks.end() && mark->itemIndex < end - shift; ++mark) {
            TMBListMark moving = *mark;
            moving.itemIndex += shift;
            const StoredPlacedItems::Item item = stored[moving.itemIndex];
            // The marks of one kind share their marker: each is measured once (an empty label in the label font).
            if (!measuredMarker || !measuredMarker->sameObject(mark->marker)) {
                const Text::AttributedString& marker = mark->marker;
                const Text::Font& font =
                    marker.length() > 0 ? *marker.attributesAt(0).font : labelFont();
                size = measure_.measure(font, std::u16string(marker.string()));
                measuredMarker = &mark->marker;
            }
            moving.y = markTop(item.origin->y, linesOf(item.placed), size.ascent);
            moving.ink = markInk(size, moving.x, moving.y);
            marks.push_back(std::move(moving));
        }
    }

private:
    static TMBParagraphLinesSummary linesOf(const TMBPlacedFlowItem& placed)
    {
        // The summary: a paragraph far from the screen keeps no lines to read.
        return placed.paragraph ? placed.paragraph->local.summary() : TMBParagraphLinesSummary{};
    }

    const Text::Font& labelFont()
    {
        if (!labelFont_) {
            const auto& base = typography_.defaultSnapshot ? typography_.defaultSnapshot->defaultAttributes.font
                                                           : std::optional<Text::Font>();
            labelFont_ = TMBWritingFont(base ? *base : fallbackFont_, TMBFace::footnoteReference, 0);
        }
        return *labelFont_;
    }

    const TMBFlowLayoutFrame& frame_;
    const TMBWritingTypography& typography_;
    double indentStep_;
    double originX_;
    double labelReach_;
    Graphics::Color labelColor_;
    ContainersByDepth<std::size_t> quoteBars_; // the index of each quote's bar
    ContainersByDepth<bool> seen_;             // list items and footnotes already marked
    MarkerMeasure measure_;
    BackingFonts fonts_;
    Text::Font fallbackFont_;
    std::optional<Text::Font> labelFont_;
    std::size_t indentedLevels_;
};

// Whether an item under `child`, an item of the list `parent`, stands beside a number.
bool numbered(const TMBFlowOwner& parent, const TMBFlowOwner& child)
{
    return parent.kind == TMBBlockKind::list && parent.ordered && child.kind == TMBBlockKind::listItem &&
           !child.path.empty();
}

// Whether a number is measured for an item (in the font its text starts in).
bool measuredForNumber(const TMBFlowItem& item)
{
    if (item.projected.begin == item.projected.end) {
        return false;
    }
    for (std::size_t k = 1; k < item.ancestors.size(); ++k) {
        if (numbered(item.ancestors[k - 1], item.ancestors[k])) {
            return true;
        }
    }
    return false;
}

// The container indent the last document measured on this thread came to, and what it was measured over.
struct MeasuredIndent {
    std::weak_ptr<const TMBFlowOwnerIndex> index;
    std::uint64_t serial = 0; // of the typography's snapshot
    double base = 0;
    double step = 0;
};
thread_local std::optional<MeasuredIndent> lastIndent;

// The last measured indent, when `index` was rebased from the index it was measured over through the
// session's last edit, `typography` was derived from the typography it was measured with, and neither the
// re-read blocks (before or after) nor the stretch whose attributes changed hold an item measured for a
// number: then every number and every font measured is as it was.
std::optional<double> carriedIndent(const TMBLoftraSession& session, const TMBWritingTypography& typography,
                                    const std::shared_ptr<const TMBFlowOwnerIndex>& after)
{
    const TMBFlowOwnerIndex& index = *after;
    const std::shared_ptr<const TMBFlowOwnerIndex> before = lastIndent ? lastIndent->index.lock() : nullptr;
    const auto& snapshot = typography.defaultSnapshot;
    const std::optional<TMBParagraphChangeReceipt>& receipt = sessionBlockReceipt(session);
    if (!before || !index.rebased || !receipt || lastIndent->base != typography.containerIndent || !snapshot ||
        !snapshot->derivation || snapshot->derivation->previousSerial != lastIndent->serial ||
        receipt->oldGeneration != before->generation || receipt->newGeneration != index.generation ||
        receipt->oldRevision != before->revision || receipt->newRevision != index.revision) {
        return std::nullopt;
    }
    const auto [first, end] = blockItems(index.items, receipt->newVisual, receipt->blockIndex, receipt->newBlocks);
    const auto [oldFirst, oldEnd] =
        blockItems(before->items, receipt->oldVisual, receipt->blockIndex, receipt->oldBlocks);
    if (first == end || oldFirst == oldEnd || first != oldFirst ||
        index.items.size() - end != before->items.size() - oldEnd) {
        return std::nullopt;
    }
    const TMBSlice changed = snapshot->derivation->changed;
    const auto startsBefore = [](const TMBFlowItem& item, std::uint64_t at) { return item.projected.begin < at; };
    const auto changedFirst = std::lower_bound(index.items.begin(), index.items.end(), changed.begin, startsBefore);
    const auto changedEnd = std::lower_bound(changedFirst, index.items.end(), changed.end + 1, startsBefore);
    const auto counted = [](auto from, auto to) { return std::any_of(from, to, measuredForNumber); };
    if (counted(index.items.begin() + static_cast<std::ptrdiff_t>(first),
                index.items.begin() + static_cast<std::ptrdiff_t>(end)) ||
        counted(before->items.begin() + static_cast<std::ptrdiff_t>(oldFirst),
                before->items.begin() + static_cast<std::ptrdiff_t>(oldEnd)) ||
        counted(changedFirst, changedEnd)) {
        return std::nullopt;
    }
    lastIndent->index = after;
    lastIndent->serial = snapshot->serial;
    return lastIndent->step;
}

} // namespace

double TMBWritingContainerIndent(const TMBLoftraSession& session, const TMBWritingTypography& typography)
{
    double step = typography.containerIndent;
    if (step == 0) {
        return step;
    }
    std::shared_ptr<const TMBFlowOwnerIndex> index = typography.ownerIndex;
    if (!index || !index->matches(session)) {
        index = std::make_shared<const TMBFlowOwnerIndex>(session, nullptr, nullptr);
    }
    if (const std::optional<double> carried = carriedIndent(session, typography, index)) {
        return *carried;
    }
    MarkerMeasure measure;
    BackingFonts fonts(typography.fullBacking);
    for (const auto& item : index->items) {
        if (item.projected.begin == item.projected.end) {
            continue;
        }
        for (std::size_t k = 1; k < item.ancestors.size(); ++k) {
            const TMBFlowOwner& parent = item.ancestors[k - 1];
            const TMBFlowOwner& child = item.ancestors[k];
            if (!numbered(parent, child)) {
                continue;
            }
            const auto font = fonts.at(item.projected.begin);
            if (!font) {
                continue;
            }
            const std::int64_t number = static_cast<std::int64_t>(parent.startNumber) +
                                        static_cast<std::int64_t>(child.path[child.path.size() - 1]);
            step = std::max(step, measure.measure(*font, numberMarker(number)).width + numberRoom);
        }
    }
    lastIndent = MeasuredIndent{.index = index,
                                .serial = typography.defaultSnapshot ? typography.defaultSnapshot->serial : 0,
                                .base = typography.containerIndent,
                                .step = step};
    return step;
}

void TMBPrepareContainerDecorations(TMBWritingPresentation& presentation, const TMBWritingTypography& typography,
                                    double indentStep, double originX, const Graphics::SystemColors& colors,
                                    const TMBWritingPresentation* previous, const TMBLoftraSession* session,
                                    double labelReach)
{
    auto resolve = [&](Graphics::SystemColor color) {
        return colors.resolve ? colors.resolve(color) : Graphics::defaultSystemColor(color);
    };
    const TMBFlowLayoutFrame& frame = presentation.frame;
    std::optional<ItemCorrespondence> items;
    if (previous && session) {
        items = correspondence(previous->containerItems, frame, *session);
    }
    TMBContainerItems& known = presentation.containerItems;
    known = {.index = frame.ownerIndex,
             .items = items ? containerItemsAfter(previous->containerItems, frame, *items) : containerItemsOf(frame),
             .width = frame.width,
             .indentStep = indentStep,
             .originX = originX,
             .labelReach = labelReach,
             .markerColor = typography.markerColor,
             .labelColor = resolve(Graphics::SystemColor::controlAccent)};
    presentation.quoteColor = typography.quoteColor;
    std::optional<TMBSlice> changed;
    const bool alike = items && madeAlike(known, typography, *previous, changed);
    const std::vector<std::uint64_t>& found = known.items;
    // Items of the same index that the frame took over from the previous one as they were (a frame laying
    // out more of a document takes over every item above) draw as before with the same typography.
    const bool sameIndex = alike && !changed && previous->containerItems.index == frame.ownerIndex;
    const std::size_t sharedItems = sameIndex ? TMBSharedChunkPrefix(frame.items, previous->frame.items) : 0;
    const auto unshared = std::lower_bound(found.begin(), found.end(), sharedItems);
    // Items left for a later frame draw nothing, and neither does any after them.
    const std::size_t laid = frame.deferredFrom.value_or(frame.items.size());
    // The same items at the same indices, each drawn as before: the previous marks and bars as they are. Those
    // that neither frame laid out draw nothing in either (and reading them would make their stand-ins).
    if (alike && known.items.sameStorage(previous->containerItems.items) &&
        frame.items.size() == previous->frame.items.size() &&
        everyItemDrawnAlike(
            std::span(unshared,
                      std::lower_bound(unshared, found.end(),
                                       std::max(laid, previous->frame.deferredFrom.value_or(frame.items.size())))),
            frame, previous->frame, changed, items ? items->editedBegin : 0)) {
        presentation.listMarks = previous->listMarks;
        presentation.quoteBars = previous->quoteBars;
        known.barItems = previous->containerItems.barItems;
        foldMarkInk(presentation, previous);
        return;
    }
    Decorator decorator(frame, typography, known);
    if (indentStep > 0 && !frame.items.empty()) {
        std::size_t first = 0;
        if (sameIndex && unshared != found.begin()) {
            // The blocks wholly among the shared items: their marks and bars at once, sharing the marks'
            // chunks.
            first = static_cast<std::size_t>(unshared - found.begin());
            if (first < found.size()) {
                const std::optional<std::uint64_t> block = topLevelBlock(flowItemOf(frame, found[first]));
                while (first > 0 && topLevelBlock(flowItemOf(frame, found[first - 1])) == block) {
                    --first;
                }
            }
            decorator.takeOverRange(0, first < found.size() ? found[first] : frame.items.size(), *previous);
        }
        const auto foundAt = [&](std::uint64_t index) {
            return static_cast<std::size_t>(std::lower_bound(found.begin(), found.end(), index) - found.begin());
        };
        std::size_t stop = foundAt(laid);
        // After an edit, the items before the edited ones, and those after them when they kept their indices,
        // each drawn as before: their marks and bars at once, sharing the marks' chunks.
        const bool edited = alike && items->editedEnd > 0;
        std::optional<std::uint64_t> takenBelow;
        std::optional<MovedItems> moved;
        if (edited) {
            const std::size_t previousLaid = previous->frame.deferredFrom.value_or(previous->frame.items.size());
            const std::size_t editedFirst = foundAt(items->editedBegin);
            const std::size_t editedLast = foundAt(items->editedEnd);
            if (items->editedBegin <= std::min(laid, previousLaid) &&
                everyItemDrawnAlike(std::span(found.data(), editedFirst), frame, previous->frame, changed,
                                    items->editedBegin)) {
                decorator.takeOverRange(0, items->editedBegin, *previous);
                first = editedFirst;
            }
            if (items->editedEnd == items->oldEditedEnd && items->editedEnd < laid && laid == previousLaid &&
                everyItemDrawnAlike(std::span(found.data() + editedLast, stop - editedLast), frame, previous->frame,
                                    changed, items->editedBegin)) {
                stop = editedLast;
                takenBelow = items->editedEnd;
            } else if ((moved = movedBelow(std::span(found.data() + editedLast, stop - editedLast), frame, *previous,
                                           *items, changed))) {
                stop = foundAt(moved->first);
            }
        }
        // The items of one top-level block, on one side of the edited items or among them, take their marks
        // and bars over together or are decorated together.
        const auto groupOf = [&](std::uint64_t index) {
            const int side = items ? (index >= items->editedBegin) + (index >= items->editedEnd) : 0;
            return std::pair(topLevelBlock(flowItemOf(frame, index)), side);
        };
        while (first < stop) {
            const auto group = groupOf(found[first]);
            std::size_t end = first + 1;
            while (end < found.size() && groupOf(found[end]) == group) {
                ++end;
            }
            const std::span<const std::uint64_t> members(found.data() + first, end - first);
            if (!alike || !decorator.takeOver(members, *previous, *items, changed)) {
                // The items from `laid` on are not placed, and neither is any after them: they draw nothing.
                for (const std::uint64_t index : members) {
                    if (index >= laid) {
                        break;
                    }
                    decorator.decorate(index);
                }
            }
            first = end;
        }
        if (takenBelow) {
            decorator.takeOverRange(*takenBelow, laid, *previous);
        } else if (moved) {
            decorator.takeOverMoved(moved->first, laid, moved->shift, *previous);
        }
    }
    presentation.listMarks = std::move(decorator.marks);
    presentation.quoteBars = std::move(decorator.bars);
    known.barItems = std::move(decorator.barItems);
    foldMarkInk(presentation, previous);
}

} // namespace TMB::Loftra
