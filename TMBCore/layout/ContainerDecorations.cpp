// What block quotes, list items and footnote definitions draw beside their content: a bar per quote from
// its first line to its last, a bullet, number or task box ending 6 points before each list item's text,
// and footnote labels in the left margin (on paper, the page's margin) when they fit. The container indent grows so that the widest
// list number of the document fits before its text. Only the items inside containers are looked at;
// after a typed letter in a plain paragraph they are the previous presentation's, found without reading
// every item.

#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/TMBWritingPresentation.h"
#include "TMBCore/platform/text/Typesetter.h"

#include <algorithm>
#include <map>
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

// Measures marker texts in fonts, each (font, text) pair once per call, and makes their attributed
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
        std::optional<Text::AttributedString> marker;
        Graphics::Color color;
    };

    Entry& entry(const Text::Font& font, const std::u16string& text)
    {
        // List items start in a few fonts (body, emphasis, code...), met in any order: one cache each.
        auto byFont =
            std::find_if(fonts_.begin(), fonts_.end(), [&font](const auto& held) { return held.first == font; });
        if (byFont == fonts_.end()) {
            byFont = fonts_.insert(fonts_.end(), {font, {}});
        }
        auto& cache = byFont->second;
        auto found = cache.find(text);
        if (found == cache.end()) {
            Text::Attributes attributes;
            attributes.font = font;
            const Text::Line line = Text::makeLine(Text::AttributedString(text, attributes));
            Entry measured;
            measured.size = {.width = line.width(),
                             .ascent = line.ascent(),
                             .descent = line.descent(),
                             .glyphs = drawnInk(line, {0, 0})};
            found = cache.emplace(text, std::move(measured)).first;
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

TMBContainerItems containerItemsOf(const TMBFlowLayoutFrame& frame)
{
    std::vector<std::uint64_t> items;
    for (std::size_t index = 0; index < frame.items.size(); ++index) {
        if (inContainer(*frame.items[index].item)) {
            items.push_back(index);
        }
    }
    return {.index = frame.ownerIndex, .items = std::move(items)};
}

// Whether the container items found in `known.index` are those of `frame`: the frame's index is that
// index, or was rebased from one of the same parse over the session's last edit, which re-read one plain
// top-level paragraph and left every other item at its index in the same containers.
bool sameContainerItems(const TMBContainerItems& known, const TMBFlowLayoutFrame& frame,
                        const TMBLoftraSession& session)
{
    const TMBFlowOwnerIndex* before = known.index.get();
    const TMBFlowOwnerIndex* after = frame.ownerIndex.get();
    if (!before || !after || after->items.size() != frame.items.size()) {
        return false;
    }
    if (before == after) {
        return true;
    }
    const std::optional<TMBParagraphChangeReceipt>& receipt = sessionReceipt(session);
    return after->rebased && receipt && before->items.size() == after->items.size() &&
           receipt->oldGeneration == before->generation && receipt->newGeneration == after->generation &&
           receipt->oldRevision == before->revision && receipt->newRevision == after->revision;
}

// Whether the container items of `presentation`, the same as those of `previous`, draw exactly as they
// did: the same geometry and colours, a typography derived from the previous one (so every item outside
// the edited paragraph has its text and attributes), and each item placed at the same place and height
// with the very same lines (immutable and shared), the only other things marks and bars are made from.
bool drawnAsBefore(const TMBWritingPresentation& presentation, const TMBWritingTypography& typography,
                   const TMBWritingPresentation& previous)
{
    const TMBContainerItems& now = presentation.containerItems;
    const TMBContainerItems& before = previous.containerItems;
    if (now.indentStep != before.indentStep || now.originX != before.originX ||
        !(now.markerColor == before.markerColor) || !(now.labelColor == before.labelColor)) {
        return false;
    }
    const auto& snapshot = typography.defaultSnapshot;
    const auto& previousSnapshot = previous.frame.snapshot;
    if (!snapshot || !previousSnapshot ||
        !(snapshot->defaultAttributes.font == previousSnapshot->defaultAttributes.font)) {
        return false;
    }
    // The stretch whose attributes may differ from the previous typography's; none when it is the same.
    std::optional<TMBSlice> changed;
    if (snapshot != previousSnapshot) {
        if (!snapshot->derivation || snapshot->derivation->previousSerial != previousSnapshot->serial) {
            return false;
        }
        changed = snapshot->derivation->changed;
    }
    const auto& items = presentation.frame.items;
    const auto& previousItems = previous.frame.items;
    if (items.size() != previousItems.size()) {
        return false;
    }
    return std::all_of(now.items.begin(), now.items.end(), [&](std::uint64_t index) {
        const TMBPlacedFlowItem& placed = items[index];
        const TMBPlacedFlowItem& was = previousItems[index];
        const TMBSlice projected = placed.item->projected;
        if (changed && projected.end >= changed->begin && projected.begin <= changed->end) {
            return false;
        }
        const auto* lines = placed.paragraph ? placed.paragraph->local.get() : nullptr;
        const auto* previousLines = was.paragraph ? was.paragraph->local.get() : nullptr;
        return placed.origin == was.origin && placed.height == was.height && placed.codeInset == was.codeInset &&
               lines == previousLines;
    });
}

// The page draws only the marks of the items that meet its clip, so each mark's ink is its item's.
void foldMarkInk(TMBWritingPresentation& presentation)
{
    for (const TMBListMark& mark : presentation.listMarks) {
        Detail::TMBFoldItemInk(presentation.frame, mark.itemIndex, *mark.ink);
    }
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
    MarkerMeasure measure;
    BackingFonts fonts(typography.fullBacking);
    for (const auto& item : index->items) {
        if (item.projected.begin == item.projected.end) {
            continue;
        }
        for (std::size_t k = 1; k < item.ancestors.size(); ++k) {
            const TMBFlowOwner& parent = item.ancestors[k - 1];
            const TMBFlowOwner& child = item.ancestors[k];
            if (parent.kind != TMBBlockKind::list || !parent.ordered || child.kind != TMBBlockKind::listItem ||
                child.path.empty()) {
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
    const bool sameItems =
        previous && session && sameContainerItems(previous->containerItems, presentation.frame, *session);
    presentation.containerItems = sameItems ? previous->containerItems : containerItemsOf(presentation.frame);
    TMBContainerItems& known = presentation.containerItems;
    known.index = presentation.frame.ownerIndex;
    known.indentStep = indentStep;
    known.originX = originX;
    known.markerColor = typography.markerColor;
    known.labelColor = resolve(Graphics::SystemColor::controlAccent);
    presentation.quoteColor = typography.quoteColor;
    if (sameItems && drawnAsBefore(presentation, typography, *previous)) {
        presentation.listMarks = previous->listMarks;
        presentation.quoteBars = previous->quoteBars;
        foldMarkInk(presentation);
        return;
    }
    std::vector<TMBListMark> marks;
    std::vector<TMBFlowRect> bars;
    const TMBFlowLayoutFrame& frame = presentation.frame;
    if (indentStep > 0 && !frame.items.empty()) {
        ContainersByDepth<std::size_t> quoteBars; // the index of each quote's bar
        ContainersByDepth<bool> seen;             // list items and footnotes already marked
        MarkerMeasure measure;
        BackingFonts fonts(typography.fullBacking);
        const Text::Font fallbackFont = Text::Font::system(indentStep / systemFontShare);
        std::optional<Text::Font> labelFont;
        const Graphics::Color markerColor = typography.markerColor;
        const std::size_t indentedLevels = detail::indentedLevels(frame.width, indentStep);
        // Items outside containers have no marks or bars and leave the containers met so far as they are.
        for (const std::uint64_t itemIndex : presentation.containerItems.items) {
            const TMBPlacedFlowItem& placed = frame.items[itemIndex];
            const TMBFlowItem& item = *placed.item;
            const bool isPlaced = placed.origin && placed.height;
            // Read only for the items that get a mark: most items have none.
            auto markAt = [&](const Text::Font& font, const std::u16string& text, Graphics::Color color, auto x,
                              bool task) {
                double firstTop = 0;
                double firstBaseline = 0;
                if (placed.paragraph && placed.paragraph->local) {
                    const auto& storage = *placed.paragraph->local;
                    if (!storage.ctLines.empty()) {
                        firstTop = storage.ctLines.front().top;
                        if (!storage.lineMetrics.empty() && storage.ctLines.front().line) {
                            firstBaseline = storage.lineMetrics.front().baseline;
                        }
                    }
                }
                const Measured size = measure.measure(font, text);
                TMBListMark mark{.marker = measure.marker(font, text, color),
                                 .x = x(size.width),
                                 .y = placed.origin->y + firstTop + std::max(firstBaseline - size.ascent, 0.0),
                                 .width = size.width,
                                 .height = size.ascent + size.descent,
                                 .ascent = size.ascent,
                                 .task = task,
                                 .itemIndex = itemIndex};
                const Graphics::Rect ink = size.glyphs.isNull() ? Graphics::Rect{mark.x, mark.y, 0, 0}
                                                                : size.glyphs.offsetBy(mark.x, mark.y + mark.ascent);
                mark.ink = TMBFlowRect{ink.x, ink.y, ink.width, ink.height};
                return mark;
            };
            // Right-to-left text has its containers' bars and marks on its right, mirrored.
            const bool fromRight = indentsFromRight(item, frame.basis ? std::u16string_view(frame.basis->visual) : u"");
            const double rightEdge = originX + frame.width;
            std::size_t containers = 0;
            std::size_t lists = 0;
            for (std::size_t k = 0; k < containerChainLength(item); ++k) {
                const TMBFlowOwner& ancestor = containerChainAt(item, k);
                const bool container =
                    ancestor.kind == TMBBlockKind::blockQuote || ancestor.kind == TMBBlockKind::listItem;
                if (container && containers == indentedLevels) {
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
                    if (placed.paragraph && placed.paragraph->local && !placed.paragraph->local->ctLines.empty()) {
                        const auto& lines = placed.paragraph->local->ctLines;
                        top = placed.origin->y + lines.front().top;
                        bottom = placed.origin->y + lines.back().top + lines.back().height;
                    }
                    if (const std::size_t* found = quoteBars.find(k, ancestor.path)) {
                        TMBFlowRect& bar = bars[*found];
                        bar.height = std::max(bar.y + bar.height, bottom) - bar.y;
                    } else {
                        quoteBars.meet(k, ancestor.path, bars.size());
                        const double x = fromRight ? right - indentStep * quoteBarPosition - quoteBarWidth
                                                   : left + indentStep * quoteBarPosition;
                        bars.push_back({x, top, quoteBarWidth, bottom - top});
                    }
                } else if (ancestor.kind == TMBBlockKind::listItem) {
                    ++containers;
                    if (seen.find(k, ancestor.path)) {
                        continue;
                    }
                    seen.meet(k, ancestor.path, true);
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
                        font = fonts.at(item.projected.begin);
                    }
                    marks.push_back(markAt(
                        font ? *font : fallbackFont, text, markerColor,
                        [&](double width) {
                            return fromRight ? right - indentStep + markerGap : left + indentStep - width - markerGap;
                        },
                        ancestor.task));
                } else if (ancestor.kind == TMBBlockKind::footnoteDefinition) {
                    if (seen.find(k, ancestor.path)) {
                        continue;
                    }
                    seen.meet(k, ancestor.path, true);
                    if (!isPlaced) {
                        continue;
                    }
                    if (!labelFont) {
                        const auto& base = typography.defaultSnapshot
                                               ? typography.defaultSnapshot->defaultAttributes.font
                                               : std::optional<Text::Font>();
                        labelFont = TMBWritingFont(base ? *base : fallbackFont, TMBFace::footnoteReference, 0);
                    }
                    const std::u16string label = trimmed(ancestor.label);
                    TMBListMark mark = markAt(
                        *labelFont, label, resolve(Graphics::SystemColor::controlAccent),
                        [&](double width) { return std::max(originX - width - labelGap, -labelReach); }, false);
                    const double space = measure.measure(*labelFont, u" ").width;
                    if (originX >= mark.width + mark.x + space) {
                        marks.push_back(std::move(mark));
                    }
                }
            }
        }
    }
    presentation.listMarks = std::move(marks);
    presentation.quoteBars = std::move(bars);
    foldMarkInk(presentation);
}

} // namespace TMB::Loftra
