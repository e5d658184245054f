// Paragraph and heading layout: proves the binding against the session, breaks the paragraph's own text
// into lines, measures them with the minimum line height (extra height split evenly above and below the
// glyphs), collects ink, and adapts the lines into caret geometry in writing-text offsets. Snapshots for
// frame preparation keep only the geometry, and a paragraph whose text and attributes did not change is
// rebound to its new offsets instead of typeset again.

#include "TMBCore/layout/EditedParagraph.h"
#include "TMBCore/layout/FarParagraph.h"
#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/TMBParagraphLayout.h"
#include "TMBCore/platform/text/MovedLines.h"
#include "TMBCore/platform/text/TextInternal.h"
#include "TMBCore/platform/text/Typesetter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace TMB::Loftra {

static_assert(sizeof(TMBCTParagraphLayout) <= 296, "a long document's frame holds a layout for every paragraph");

namespace {

using namespace detail;

bool writingLeafKind(TMBBlockKind kind)
{
    return kind == TMBBlockKind::paragraph || kind == TMBBlockKind::heading;
}

// The path of the one parse-tree block with the kind and source slice; refuses when not exactly one.
TMBFlowPath ownerPath(const TMBBlock& root, TMBBlockKind kind, TMBSlice source)
{
    std::size_t matches = 0;
    TMBFlowPath found;
    struct Pending {
        const TMBBlock* block;
        std::size_t next;
    };
    TMBFlowPath path;
    if (root.kind == kind && root.source == source) {
        ++matches;
    }
    std::vector<Pending> stack{{&root, 0}};
    while (!stack.empty()) {
        Pending& top = stack.back();
        if (top.next == top.block->children.size()) {
            stack.pop_back();
            if (!path.empty()) {
                path.pop_back();
            }
            continue;
        }
        const std::size_t index = top.next++;
        const TMBBlock& child = top.block->children[index];
        path.push_back(index);
        if (child.kind == kind && child.source == source) {
            ++matches;
            found = path;
        }
        stack.push_back({&child, 0});
    }
    if (matches != 1) {
        throw std::invalid_argument("projected owner has no unique actual AST path");
    }
    return found;
}

bool sameBasis(const std::shared_ptr<const TMBProjectionBasis>& a, const std::shared_ptr<const TMBProjectionBasis>& b)
{
    if (a == b) {
        return true;
    }
    return a && b && a->source == b->source && a->visual == b->visual;
}

// How a layout proves its lines' caret geometry: keeping the run and edge evidence of the proof besides the
// geometry; as a snapshot for the page's frame, which keeps the geometry alone (out of sight, its proven
// lines then shed their glyphs); or as a snapshot for paper, whose lines are proven only where a line's
// cells are asked for.
enum class LineProof { withEvidence, page, pageOutOfSight, whenAsked };

// A page's paragraph keeps the glyphs of this many lines, a few screens: its later lines shape them again
// when drawn or read, as the lines of a paragraph out of sight do.
constexpr std::size_t linesKeptWithGlyphs = 256;

// The reshaper of a layout that stopped short, whose typesetter breaks its next lines; none when the layout
// is whole or its last line keeps no typesetter.
std::shared_ptr<Text::detail::LineData::Reshaper> keptReshaper(const TMBCTParagraphLayout& layout)
{
    if (!partlyLaid(layout) || layout.local->ctLines.empty() || !layout.local->ctLines.back().line) {
        return nullptr;
    }
    const auto& reshaping = Text::detail::LineAccess::data(*layout.local->ctLines.back().line)->reshaping;
    if (!reshaping || !reshaping->reshaper || !reshaping->reshaper->typesetter) {
        return nullptr;
    }
    return reshaping->reshaper;
}

// The lines of a paragraph's layout before an edit, for those of its new layout that the edit left alone. A
// new line with the range of an old one, moved by the edit when it stands after it, is the old line when
// the characters and attributes in it and for lineContextUnits around it are the same: the typesetter reads
// no more of the text to make it, and with every unit at bidi level 0 in both texts, the levels it reads
// are the same too. Only the line breaks are found anew.
class EditedLines {
public:
    EditedLines(const TMBCTParagraphLayout& before, const Text::AttributedString& backing)
    {
        // A layout far from the screen would lay its lines out again to be read; one with evidence was not
        // proven line by line.
        const auto* lines = dynamic_cast<const TMBCTParagraphLocalStorage*>(before.local.source().get());
        if (!before.good() || before.evidence || !lines || partlyLaid(before) ||
            !Text::detail::leftToRightThroughout(lines->backing) || !Text::detail::leftToRightThroughout(backing)) {
            return;
        }
        const Text::AttributedString& old = lines->backing;
        const std::u16string_view was = old.string();
        const std::u16string_view now = backing.string();
        prefix_ = commonPrefix(was, now);
        suffix_ = commonSuffix(was, now, prefix_);
        // Alike in attributes too: runs join neighbours with equal attributes, so runs alike unit by unit
        // also end alike.
        for (std::size_t at = 0; at < prefix_;) {
            Text::TextRange oldRun;
            Text::TextRange newRun;
            if (!(old.attributesAt(at, &oldRun, {0, prefix_}) == backing.attributesAt(at, &newRun, {0, prefix_}))) {
                prefix_ = at;
                break;
            }
            at = std::min(oldRun.end, newRun.end);
        }
        const std::size_t oldStart = was.size() - suffix_;
        const std::size_t newStart = now.size() - suffix_;
        for (std::size_t left = suffix_; left > 0;) {
            Text::TextRange oldRun;
            Text::TextRange newRun;
            if (!(old.attributesAt(oldStart + left - 1, &oldRun, {oldStart, was.size()}) ==
                  backing.attributesAt(newStart + left - 1, &newRun, {newStart, now.size()}))) {
                suffix_ -= left;
                break;
            }
            left = std::max(oldRun.begin - oldStart, newRun.begin - newStart);
        }
        shift_ = std::ptrdiff_t(now.size()) - std::ptrdiff_t(was.size());
        length_ = now.size();
        lines_ = lines;
    }

    // The old line that is the new line of `range` in `backing`, moved into it; none when the edit may have
    // changed it. Asked for the lines in order.
    std::optional<Text::Line> kept(Text::TextRange range, const Text::AttributedString& backing)
    {
        constexpr std::size_t context = Text::detail::lineContextUnits;
        if (!lines_) {
            return std::nullopt;
        }
        std::ptrdiff_t shift = 0;
        if (range.end + context <= prefix_) {
            shift = 0;
        } else if (range.begin >= length_ - suffix_ + context) {
            shift = shift_;
        } else {
            return std::nullopt;
        }
        const std::vector<TMBCTDirectionalLine>& old = lines_->ctLines;
        const auto oldBegin = std::size_t(std::ptrdiff_t(range.begin) - shift);
        while (cursor_ < old.size() && old[cursor_].line->range().begin < oldBegin) {
            ++cursor_;
        }
        if (cursor_ == old.size() || old[cursor_].line->range() != Text::TextRange{oldBegin, oldBegin + range.length()}) {
            return std::nullopt;
        }
        return Text::detail::lineMovedInto(*old[cursor_].line, backing, shift);
    }

private:
    const TMBCTParagraphLocalStorage* lines_ = nullptr; // none when no line can be kept
    std::size_t prefix_ = 0;                            // units alike from the start
    std::size_t suffix_ = 0;                            // units alike from the end, after the prefix
    std::ptrdiff_t shift_ = 0;                          // how far the edit moved the units after it
    std::size_t length_ = 0;                            // of the new text
    std::size_t cursor_ = 0;                            // the old line asked for last
};

// Lays out the lines and proves them as `proof` says; with a reach, a page's first lines alone (as far as
// the reach asks), after those `begun` broke when given. A page's lines the edit left alone are read from
// `edited` when given.
TMBCTParagraphLayout breakLines(const TMBCTParagraphBinding& binding, const Text::AttributedString& backing,
                                double width, LineProof proof, const LineReach* reach = nullptr,
                                const TMBCTParagraphLayout* begun = nullptr, EditedLines* edited = nullptr)
{
    TMBCTParagraphLayout result{.binding = binding};
    std::shared_ptr<TMBCTParagraphLocalStorage> storage;
    bool linesBroken = false;
    try {
        if (!binding.basis) {
            throw std::invalid_argument("absent paragraph binding basis");
        }
        if (binding.basis->visual.size() > maxTextIndex) {
            throw std::invalid_argument("visual basis exceeds CT index domain");
        }
        if (!finite(width) || width <= 0) {
            throw std::invalid_argument("absent backing or invalid viewport width");
        }
        storage = std::make_shared<TMBCTParagraphLocalStorage>();
        storage->backing = backing;
        const TMBSharedText& writing = binding.basis->visual;
        const std::size_t literalBegin = std::min<std::size_t>(binding.visual.begin, writing.size());
        const std::size_t literalEnd =
            binding.visual.end >= binding.visual.begin
                ? literalBegin + std::min<std::size_t>(binding.visual.end - binding.visual.begin,
                                                       writing.size() - literalBegin)
                : literalBegin;
        std::u16string scratch;
        const std::u16string_view literal = writing.slice(literalBegin, literalEnd, scratch);
        if (backing.string() != literal) {
            throw std::invalid_argument("local backing differs from bound paragraph literal");
        }
        if (backing.length() == 0) {
            throw std::invalid_argument("empty owner needs separately supplied terminal font metrics");
        }
        double minimumHeight = 0;
        if (const auto& style = backing.attributesAt(0).paragraphStyle; style && finite(style->minimumLineHeight)) {
            minimumHeight = style->minimumLineHeight;
        }
        // A layout that may stop short breaks its lines with the typesetter its lines shape again with, kept
        // through its last line for the layout that goes on from it.
        std::optional<Text::Typesetter> own;
        std::shared_ptr<Text::detail::LineData::Reshaper> reshaper = begun ? keptReshaper(*begun) : nullptr;
        const Text::Typesetter* typesetter = reshaper ? reshaper->typesetter.get() : nullptr;
        try {
            if (!typesetter && reach) {
                reshaper = std::make_shared<Text::detail::LineData::Reshaper>();
                reshaper->text = backing;
                reshaper->typesetter = std::make_unique<Text::Typesetter>(backing);
                std::call_once(reshaper->once, [] {});
                typesetter = reshaper->typesetter.get();
            } else if (!typesetter) {
                typesetter = &own.emplace(backing);
            }
        } catch (const std::invalid_argument&) {
            throw std::invalid_argument("local CT typesetter declined");
        }
        const std::size_t length = backing.length();
        const auto lineEndAfter = [&](std::size_t start) {
            const std::size_t count = typesetter->suggestLineBreak(start, width);
            if (count < 1 || count > length - start) {
                throw std::invalid_argument("local CT line break failed progress");
            }
            return start + count;
        };
        // A page's lines are proven as they are made, so that those kept without glyphs (out of sight, or
        // far down a long paragraph) never hold them all at once. A snapshot for paper proves a line's
        // cells when they are asked for; a layout with evidence proves its lines below.
        const bool provenHere = proof == LineProof::page || proof == LineProof::pageOutOfSight;
        bool proven = proof != LineProof::withEvidence;
        std::uint64_t runs = 0;
        double top = 0;
        std::size_t firstStart = 0;
        if (begun) {
            const TMBCTParagraphLocalStorage& before = *begun->local;
            storage->ctLines = before.ctLines;
            storage->lineMetrics = before.lineMetrics;
            storage->runStarts.assign(before.runStarts.begin(), before.runStarts.end() - 1);
            storage->inkBounds = before.inkBounds;
            storage->inkValid = before.inkValid;
            runs = before.runStarts.back();
            top = begun->height();
            firstStart = before.ctLines.back().line->range().end;
        }
        // Lines that may stop short are broken one at a time; all of them are broken first, so that the
        // records of every line of a long document take exactly their room.
        std::vector<std::size_t> lineEnds;
        if (!reach) {
            for (std::size_t start = firstStart; start < length;) {
                start = lineEndAfter(start);
                lineEnds.push_back(start);
            }
            storage->lineMetrics.reserve(storage->lineMetrics.size() + lineEnds.size());
            storage->ctLines.reserve(storage->ctLines.size() + lineEnds.size());
            storage->runStarts.reserve(storage->runStarts.size() + lineEnds.size() + 1);
        }
        const std::size_t firstLine = storage->ctLines.size();
        for (std::size_t start = firstStart; start < length;) {
            const std::size_t i = storage->ctLines.size();
            const std::size_t end = reach ? lineEndAfter(start) : lineEnds[i - firstLine];
            // Lines past those kept with glyphs are made without them below.
            std::optional<Text::Line> kept;
            if (edited && proof == LineProof::page && i < linesKeptWithGlyphs) {
                kept = edited->kept({start, end}, backing);
            }
            Text::Line line = kept ? std::move(*kept) : typesetter->createLine({start, end});
            if (line.range() != Text::TextRange{start, end}) {
                throw std::invalid_argument("local CT line range differs");
            }
            const double ascent = line.ascent();
            const double natural = ascent + line.descent() + std::max(line.leading(), 0.0);
            const double height = natural < minimumHeight ? minimumHeight : natural;
            if (!finite(height) || height <= 0 || !finite(top + height)) {
                throw std::invalid_argument("local line metrics invalid");
            }
            // A right-to-left paragraph's lines start at the right edge. Their trailing white space stands
            // at their left end, where it hangs past the edge of a full line.
            const double originX =
                typesetter->rightToLeft(start) ? std::max(width - line.width(), -line.trailingWhitespaceWidth()) : 0.0;
            const Graphics::Rect bounds = line.inkBounds().offsetBy(originX, 0);
            const double baseline = ascent + (height - natural) * 0.5;
            storage->lineMetrics.push_back({bounds, baseline});
            if (!bounds.isNull()) {
                const Graphics::Rect ink{bounds.x, top + baseline - bounds.maxY(), bounds.width, bounds.height};
                if (!finite(bounds.x) || !finite(ink.y) || !finite(ink.width) || !finite(ink.height)) {
                    storage->inkValid = false;
                } else {
                    storage->inkBounds = storage->inkBounds.united(ink);
                }
            }
            TMBCTDirectionalLine placed{line, originX, 0, width, top, height};
            // A kept line was proven where it was made, of the same characters.
            if (provenHere && proven && !kept) {
                try {
                    proveLine(literal, placed);
                } catch (const std::invalid_argument&) {
                    proven = false;
                }
            }
            storage->runStarts.push_back(runs);
            runs += line.runs().size();
            if (provenHere && proven && (proof == LineProof::pageOutOfSight || i >= linesKeptWithGlyphs)) {
                // The lines of a paragraph share the typesetter that shapes them again; a paragraph of one
                // line (a heading, a short list item) needs none kept for it.
                if (!reshaper && (end < length || i > 0)) {
                    reshaper = std::make_shared<Text::detail::LineData::Reshaper>();
                    reshaper->text = typesetter->text();
                }
                placed.line = Text::detail::shedGlyphs(line, reshaper);
            }
            storage->ctLines.push_back(std::move(placed));
            top += height;
            start = end;
            // Only a page whose lines are all proven as they are made stops short.
            const bool reached = reach && (top >= reach->depth || start - firstStart >= reach->units);
            if (reached && provenHere && proven && start < length && start > reach->past) {
                storage->ctLines.back().line = Text::detail::shedGlyphs(*storage->ctLines.back().line, reshaper);
                break;
            }
        }
        storage->runStarts.push_back(runs);
        const Graphics::Rect& ink = storage->inkBounds;
        if (!ink.isNull() &&
            (!finite(ink.minX()) || !finite(ink.maxX()) || !finite(ink.minY()) || !finite(ink.maxY()))) {
            storage->inkValid = false;
        }
        linesBroken = true;

        TMBCTDirectionalResult directional;
        if (!proven) {
            directional = TMBAdaptDirectionalLines(localBasis(literal), {0, literal.size()}, storage->ctLines);
        }
        if (!proven && !directional.geometry) {
            result.directional.note = directional.note;
            result.evidence = std::make_shared<const TMBCTDirectionalResult>(std::move(directional));
            result.local = std::move(storage);
            return result;
        }
        if (!proven) {
            // The evidence's runs are the lines' runs, in order.
            const std::uint64_t evidences = directional.runs.size();
            for (std::size_t i = 0; i + 1 < storage->runStarts.size(); ++i) {
                const std::uint64_t end = storage->runStarts[i + 1];
                if (end > evidences) {
                    throw std::invalid_argument("local run ordinal count differs");
                }
                for (std::uint64_t r = storage->runStarts[i]; r < end; ++r) {
                    if (directional.runs[r].line != i) {
                        throw std::invalid_argument("local run ordinal line differs");
                    }
                }
            }
            if (runs != evidences) {
                throw std::invalid_argument("local run ordinals do not cover native proof");
            }
        }

        if (!proven) {
            directional.geometry.reset();
            directional.shiftOffsets(binding.visual.begin);
        }
        std::vector<TMBDirectionalLine> geometryLines;
        geometryLines.reserve(storage->ctLines.size());
        for (std::size_t i = 0; i < storage->ctLines.size(); ++i) {
            const auto& line = storage->ctLines[i];
            const Text::TextRange range = line.line->range();
            geometryLines.push_back({{range.begin + binding.visual.begin, range.end + binding.visual.begin},
                                     line.minX,
                                     line.maxX,
                                     line.top,
                                     line.height});
        }
        // The geometry of a layout that stopped short reaches as far as its lines.
        const TMBSlice laid{binding.visual.begin, binding.visual.begin + storage->ctLines.back().line->range().end};
        storage->geometry = {.visual = laid,
                             .lines = std::move(geometryLines),
                             .cells = {},
                             .typeset = TMBTypesetCells{.text = storage->backing.string(),
                                                        .lines = &storage->ctLines,
                                                        .runStarts = &storage->runStarts,
                                                        .shift = binding.visual.begin}};
        result.directional.geometry.emplace(
            binding.basis, laid, std::shared_ptr<const TMBDirectionalGeometry::Storage>(storage, &storage->geometry));
        if (!proven) {
            result.evidence = std::make_shared<const TMBCTDirectionalResult>(std::move(directional));
        }
        result.local = std::move(storage);
    } catch (const std::invalid_argument& refusal) {
        result.directional.geometry.reset();
        result.directional.note = refusal.what();
        if (storage) {
            storage->geometry = {};
        }
        if (storage && !linesBroken) {
            storage->ctLines.clear();
            storage->lineMetrics.clear();
            storage->runStarts.clear();
            storage->inkBounds = Graphics::Rect::null();
        }
        result.local = std::move(storage);
    }
    return result;
}

TMBCTParagraphLayout materializeParagraph(const TMBCTParagraphBinding& binding, const Text::AttributedString& backing,
                                          double width, LineProof proof, const LineReach* reach = nullptr,
                                          const TMBCTParagraphLayout* begun = nullptr, EditedLines* edited = nullptr)
{
    TMBCTParagraphLayout layout = breakLines(binding, backing, width, proof, reach, begun, edited);
    const TMBCTParagraphLocalStorage* storage = layout.local.get();
    layout.hasLines = storage && !storage->ctLines.empty();
    if (layout.hasLines && storage->inkValid && storage->lineMetrics.size() == storage->ctLines.size()) {
        layout.lineInk = storage->inkBounds;
    }
    return layout;
}

TMBCTParagraphLayout layoutParagraph(const TMBLoftraSession& session, const TMBCTParagraphBinding& binding,
                                     const Text::AttributedString& backing, double width,
                                     const TMBFlowOwnerIndex* index, std::size_t item)
{
    try {
        if (!binding.basis) {
            throw std::invalid_argument("absent paragraph binding basis");
        }
        TMBVisualBlock block;
        block.kind = binding.kind;
        block.source = binding.source;
        block.visual = binding.visual;
        block.level = binding.level;
        const TMBCTParagraphBinding rebuilt =
            index ? TMBBindCTParagraph(session, *index, item) : TMBBindCTParagraph(session, block, binding.basis);
        if (!(rebuilt == binding)) {
            throw std::invalid_argument("stale source/projection/revision/mode/owner binding");
        }
    } catch (const std::invalid_argument& refusal) {
        TMBCTParagraphLayout failed{.binding = binding};
        failed.directional.note = refusal.what();
        return failed;
    }
    return materializeParagraph(binding, backing, width, LineProof::withEvidence);
}

TMBCTParagraphBinding snapshotBinding(const TMBFlowOwnerIndex& index, TMBWritingMode mode, std::size_t item)
{
    const TMBFlowProjectionProof& proof = index.paragraphProjection(item);
    return {.basis = index.basis,
            .revision = index.revision,
            .mode = mode,
            .kind = blockKind(proof.block.kind),
            .source = proof.block.source,
            .visual = proof.block.visual,
            .level = proof.block.level,
            .path = index.items[item].owner.path};
}

// Whether two runs' attributes differ only in delegates that reserve equal boxes. Delegates are told apart
// by identity, and every frame reserves its assets' boxes with new ones; over runs with the same bounds,
// equal boxes typeset alike, so a paragraph whose assets kept their sizes is still the text it was laid
// out from.
bool sameReservedBox(const Text::Attributes& a, const Text::Attributes& b)
{
    if (!a.runDelegate || !b.runDelegate || a.runDelegate->width != b.runDelegate->width ||
        a.runDelegate->ascent != b.runDelegate->ascent || a.runDelegate->descent != b.runDelegate->descent) {
        return false;
    }
    Text::Attributes same = a;
    same.runDelegate = b.runDelegate;
    return same == b;
}

// A layout of paragraph item `item` laid out of sight, kept far from the screen (a summary of its lines)
// unless assets stand on its lines: placed as the frame is made, they read them.
TMBCTParagraphLayout keptOutOfSight(TMBCTParagraphLayout layout, const TMBFlowOwnerIndex& index, std::size_t item,
                                    const Text::AttributedString& backing, double width)
{
    return index.items[item].assets.empty() ? keptFar(std::move(layout), backing, width) : layout;
}

} // namespace

bool operator==(const TMBCTParagraphBinding& a, const TMBCTParagraphBinding& b)
{
    // The bases last: unequal objects compare their whole texts.
    return a.revision == b.revision && a.mode == b.mode && a.kind == b.kind && a.source == b.source &&
           a.visual == b.visual && a.level == b.level && a.path == b.path && sameBasis(a.basis, b.basis);
}

std::optional<Text::AttributedString> TMBCTParagraphLayout::localBacking() const
{
    if (!local) {
        return std::nullopt;
    }
    return local->backing;
}

std::vector<TMBSlice> TMBCTParagraphLocalStorage::lineRanges() const
{
    std::vector<TMBSlice> ranges;
    ranges.reserve(ctLines.size());
    for (const TMBCTDirectionalLine& line : ctLines) {
        ranges.push_back(line.line ? TMBSlice{line.line->range().begin, line.line->range().end} : TMBSlice{});
    }
    return ranges;
}

TMBParagraphLinesSummary TMBCTParagraphLocalStorage::summary() const
{
    if (ctLines.empty()) {
        return {};
    }
    const TMBCTDirectionalLine& first = ctLines.front();
    return {.lineCount = ctLines.size(),
            .height = ctLines.back().top + ctLines.back().height,
            .firstTop = first.top,
            .firstHeight = first.height,
            .firstBaseline = !lineMetrics.empty() && first.line ? std::optional(lineMetrics.front().baseline)
                                                                : std::nullopt};
}

double TMBCTParagraphLayout::height() const
{
    return local.summary().height;
}

TMBCTParagraphBinding TMBBindCTParagraph(const TMBLoftraSession& session, const TMBVisualBlock& block)
{
    return TMBBindCTParagraph(session, block, currentBasis(session));
}

TMBCTParagraphBinding TMBBindCTParagraph(const TMBLoftraSession& session, const TMBVisualBlock& block,
                                         std::shared_ptr<const TMBProjectionBasis> basis)
{
    if (!basis || !basisIsCurrent(*basis, session)) {
        throw std::invalid_argument("absent or stale full paragraph basis");
    }
    const TMBBlockKind kind = blockKind(block.kind);
    if (!writingLeafKind(kind) || block.generated || block.owner) {
        throw std::invalid_argument("binding needs a genuine writing AST owner");
    }
    std::size_t same = 0;
    for (const auto& other : sessionMap(session).blocks) {
        if (other.kind == block.kind && other.source == block.source && other.visual == block.visual &&
            other.level == block.level && !other.generated && !other.owner) {
            ++same;
        }
    }
    if (same != 1 || block.visual.begin > block.visual.end || block.visual.end > basis->visual.size()) {
        throw std::invalid_argument("projected owner is not unique/current");
    }
    TMBFlowPath path = ownerPath(sessionRoot(session), kind, block.source);
    return {.basis = std::move(basis),
            .revision = sessionRevision(session),
            .mode = sessionMode(session),
            .kind = kind,
            .source = block.source,
            .visual = block.visual,
            .level = block.level,
            .path = std::move(path)};
}

TMBCTParagraphBinding TMBBindCTParagraph(const TMBLoftraSession& session, const TMBFlowOwnerIndex& index,
                                         std::size_t item)
{
    if (!index.matches(session)) {
        throw std::invalid_argument("absent or stale full paragraph basis");
    }
    TMBCTParagraphBinding binding = snapshotBinding(index, sessionMode(session), item);
    binding.revision = sessionRevision(session);
    return binding;
}

TMBCTParagraphLayout TMBLayoutCTParagraph(const TMBLoftraSession& session, const TMBCTParagraphBinding& binding,
                                          const Text::AttributedString& backing, double width)
{
    return layoutParagraph(session, binding, backing, width, nullptr, 0);
}

TMBCTParagraphLayout TMBLayoutCTParagraph(const TMBLoftraSession& session, const TMBCTParagraphBinding& binding,
                                          const Text::AttributedString& backing, double width,
                                          const TMBFlowOwnerIndex& index, std::size_t item)
{
    return layoutParagraph(session, binding, backing, width, &index, item);
}

TMBCTParagraphLayout detail::layoutParagraphWithoutGlyphs(const TMBFlowOwnerIndex& index, TMBWritingMode mode,
                                                          std::size_t item, const Text::AttributedString& backing,
                                                          double width)
{
    TMBCTParagraphLayout layout =
        materializeParagraph(snapshotBinding(index, mode, item), backing, width, LineProof::pageOutOfSight);
    return keptOutOfSight(std::move(layout), index, item, backing, width);
}

TMBCTParagraphLayout detail::layoutEditedParagraph(const TMBFlowOwnerIndex& index, TMBWritingMode mode,
                                                   std::size_t item, const Text::AttributedString& backing,
                                                   double width, const TMBCTParagraphLayout& before)
{
    EditedLines edited(before, backing);
    return materializeParagraph(snapshotBinding(index, mode, item), backing, width, LineProof::page, nullptr, nullptr,
                                &edited);
}

std::shared_ptr<const TMBCTParagraphLocalStorage>
detail::linesWithoutGlyphs(const TMBCTParagraphBinding& binding, const Text::AttributedString& backing, double width)
{
    TMBCTParagraphLayout layout = breakLines(binding, backing, width, LineProof::pageOutOfSight);
    if (!layout.good()) {
        return nullptr;
    }
    return std::static_pointer_cast<const TMBCTParagraphLocalStorage>(layout.local.source());
}

bool detail::partlyLaid(const TMBCTParagraphLayout& layout)
{
    return layout.good() && layout.local && layout.directional.geometry->visual().end < layout.binding.visual.end;
}

TMBCTParagraphLayout detail::layoutParagraphPart(const TMBFlowOwnerIndex& index, TMBWritingMode mode, std::size_t item,
                                                 const Text::AttributedString& backing, double width,
                                                 const LineReach& reach, bool outOfSight,
                                                 const TMBCTParagraphLayout* begun)
{
    const TMBCTParagraphBinding binding = snapshotBinding(index, mode, item);
    // The same binding holds the same text; a layout made for another width, or none of whose lines
    // stand, is not continued but laid out again.
    const bool continues = begun && keptReshaper(*begun) && begun->local->ctLines.front().maxX == width &&
                           begun->binding == binding;
    const Text::AttributedString& laidFrom = continues ? begun->local->backing : backing;
    TMBCTParagraphLayout laid = materializeParagraph(binding, laidFrom, width,
                                                     outOfSight ? LineProof::pageOutOfSight : LineProof::page, &reach,
                                                     continues ? begun : nullptr);
    // Laid out to its end out of sight, it keeps a summary alone, as one laid out at once there does.
    return outOfSight ? keptOutOfSight(std::move(laid), index, item, laidFrom, width) : laid;
}

namespace Detail {

TMBCTParagraphLayout TMBLayoutCTParagraphSnapshot(const TMBFlowOwnerIndex& index, TMBWritingMode mode, std::size_t item,
                                                  const Text::AttributedString& backing, double width,
                                                  TMBLayoutPurpose purpose)
{
    return materializeParagraph(snapshotBinding(index, mode, item), backing, width,
                                purpose == TMBLayoutPurpose::paper ? LineProof::whenAsked : LineProof::page);
}

TMBCTParagraphLayout TMBLayoutPlainTextSnapshot(const TMBFlowOwnerIndex& index, TMBWritingMode mode, std::size_t item,
                                                const Text::AttributedString& backing, double width)
{
    const TMBFlowItem& flowItem = index.items.at(item);
    TMBCTParagraphBinding binding{.basis = index.basis,
                                  .revision = index.revision,
                                  .mode = mode,
                                  .kind = TMBBlockKind::paragraph,
                                  .source = flowItem.source,
                                  .visual = flowItem.projected,
                                  .level = 0,
                                  .path = flowItem.owner.path};
    return materializeParagraph(binding, backing, width, LineProof::page);
}

std::shared_ptr<const TMBCTParagraphLayout>
TMBReuseCTParagraphSnapshot(const TMBFlowOwnerIndex& index, TMBWritingMode mode, std::size_t item,
                            const Text::AttributedString& backing, std::shared_ptr<const TMBCTParagraphLayout> previous,
                            const TMBParagraphLayoutPool& pool)
{
    if (!previous || !previous->good() || !previous->local) {
        return nullptr;
    }
    const TMBCTParagraphLocalStorage& storage = *previous->local;
    if (!storage.backing.sameObject(backing) && !(storage.backing == backing)) {
        return nullptr;
    }
    if (previous->evidence || storage.runStarts.size() != storage.ctLines.size() + 1) {
        return nullptr;
    }
    TMBCTParagraphBinding binding = snapshotBinding(index, mode, item);
    if (previous->binding.basis == index.basis && previous->binding == binding) {
        return previous;
    }
    TMBCTParagraphLayout reused{.binding = binding, .local = previous->local};
    reused.hasLines = previous->hasLines;
    reused.lineInk = previous->lineInk;
    reused.directional.note = previous->directional.note;
    const TMBDirectionalGeometry& geometry = *previous->directional.geometry;
    reused.directional.geometry = geometry.rebound(binding.basis, binding.visual);
    if (pool && pool->size() < pool->capacity()) {
        pool->push_back(std::move(reused));
        return std::shared_ptr<const TMBCTParagraphLayout>(pool, &pool->back());
    }
    return std::make_shared<const TMBCTParagraphLayout>(std::move(reused));
}

bool TMBParagraphBackingRangeMatches(const Text::AttributedString& full, Text::TextRange range,
                                     const Text::AttributedString& local)
{
    if (range.begin > full.length() || range.end < range.begin || range.length() > full.length() - range.begin ||
        local.length() != range.length()) {
        return false;
    }
    if (range.empty()) {
        return true;
    }
    constexpr std::size_t chunk = 256;
    std::u16string scratch;
    const std::u16string_view fullText = full.characters(range, scratch);
    const std::u16string_view localText = local.string();
    for (std::size_t at = 0; at < fullText.size(); at += chunk) {
        const std::size_t count = std::min(chunk, fullText.size() - at);
        if (std::memcmp(fullText.data() + at, localText.data() + at, count * sizeof(char16_t)) != 0) {
            return false;
        }
    }
    std::size_t i = 0;
    while (i < range.length()) {
        Text::TextRange fullRun;
        Text::TextRange localRun;
        const auto& fullRunRecord = full.runAt(range.begin + i);
        const auto& localRunRecord = local.runAt(i);
        full.attributesAt(range.begin + i, &fullRun, range);
        local.attributesAt(i, &localRun, {0, range.length()});
        const bool sameBounds =
            fullRun.begin - range.begin == localRun.begin && fullRun.end - range.begin == localRun.end;
        if (fullRunRecord.attributes != localRunRecord.attributes &&
            !(*fullRunRecord.attributes == *localRunRecord.attributes) &&
            !(sameBounds && sameReservedBox(*fullRunRecord.attributes, *localRunRecord.attributes))) {
            return false;
        }
        const std::size_t next = std::min(fullRun.end - range.begin, localRun.end);
        if (next <= i) {
            return false;
        }
        i = next;
    }
    return true;
}

} // namespace Detail

} // namespace TMB::Loftra
