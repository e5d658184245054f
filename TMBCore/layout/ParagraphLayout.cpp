// Paragraph and heading layout: proves the binding against the session, breaks the paragraph's own text
// into lines, measures them with the minimum line height (extra height split evenly above and below the
// glyphs), collects ink, and adapts the lines into caret geometry in writing-text offsets. Snapshots for
// frame preparation keep only the geometry, and a paragraph whose text and attributes did not change is
// rebound to its new offsets instead of typeset again.

#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/TMBParagraphLayout.h"
#include "TMBCore/platform/text/Typesetter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace TMB::Loftra {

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

// Lines that keep their ranges, metrics and ink, and shape their glyphs again when drawn or read.
void shedGlyphs(TMBCTParagraphLocalStorage& storage)
{
    std::vector<Text::Line> lines = Text::withoutGlyphs(*storage.lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        storage.ctLines[i].line = lines[i];
    }
    storage.lines = std::make_shared<const std::vector<Text::Line>>(std::move(lines));
}

// How a layout proves its lines' caret geometry: keeping the run and edge evidence of the proof besides the
// geometry; as a snapshot for the page's frame, which keeps the geometry alone (out of sight, its proven
// lines then shed their glyphs); or as a snapshot for paper, whose lines are proven only where a line's
// cells are asked for.
enum class LineProof { withEvidence, page, pageOutOfSight, whenAsked };

// Lays out the lines and proves them as `proof` says.
TMBCTParagraphLayout breakLines(const TMBCTParagraphBinding& binding, const Text::AttributedString& backing,
                                double width, LineProof proof)
{
    TMBCTParagraphLayout result{.binding = binding};
    std::shared_ptr<TMBCTParagraphLocalStorage> storage;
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
        std::optional<Text::Typesetter> typesetter;
        try {
            typesetter.emplace(backing);
        } catch (const std::invalid_argument&) {
            throw std::invalid_argument("local CT typesetter declined");
        }
        std::vector<Text::Line> lines;
        const std::size_t length = backing.length();
        for (std::size_t start = 0; start < length;) {
            const std::size_t count = typesetter->suggestLineBreak(start, width);
            if (count < 1 || count > length - start) {
                throw std::invalid_argument("local CT line break failed progress");
            }
            lines.push_back(typesetter->createLine({start, start + count}));
            if (lines.back().range() != Text::TextRange{start, start + count}) {
                throw std::invalid_argument("local CT line range differs");
            }
            start += count;
        }
        // Every line of a long document is kept: its records take exactly their room.
        lines.shrink_to_fit();
        storage->lineMetrics.reserve(lines.size());
        storage->ctLines.reserve(lines.size());
        storage->lineRanges.reserve(lines.size());
        double top = 0;
        for (const Text::Line& line : lines) {
            const std::size_t start = line.range().begin;
            const std::size_t count = line.range().length();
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
            storage->ctLines.push_back({line, originX, 0, width, top, height});
            storage->lineRanges.push_back({start, start + count});
            top += height;
        }
        const Graphics::Rect& ink = storage->inkBounds;
        if (!ink.isNull() &&
            (!finite(ink.minX()) || !finite(ink.maxX()) || !finite(ink.minY()) || !finite(ink.maxY()))) {
            storage->inkValid = false;
        }
        storage->lines = std::make_shared<const std::vector<Text::Line>>(std::move(lines));

        // A snapshot keeps no cells: a page's lines are proven here, and a line's cells again when they are
        // asked for. The evidence that proved them is made for a refusal alone.
        bool proven = proof == LineProof::whenAsked;
        if (proof == LineProof::page || proof == LineProof::pageOutOfSight) {
            try {
                proveLines(literal, storage->ctLines);
                proven = true;
            } catch (const std::invalid_argument&) {
            }
        }
        TMBCTDirectionalResult directional;
        if (!proven) {
            directional = TMBAdaptDirectionalLines(localBasis(literal), {0, literal.size()}, storage->ctLines);
        }
        if (!proven && !directional.geometry) {
            result.directional.note = directional.note;
            result.rejectedDirectional = std::make_shared<const TMBCTDirectionalResult>(std::move(directional));
            result.local = std::move(storage);
            return result;
        }

        storage->runStarts.reserve(storage->lines->size() + 1);
        std::uint64_t ordinal = 0;
        const std::uint64_t evidences = directional.runs.size();
        for (std::size_t i = 0; i < storage->lines->size(); ++i) {
            storage->runStarts.push_back(ordinal);
            const std::uint64_t runs = (*storage->lines)[i].runs().size();
            if (!proven) {
                if (runs > evidences - ordinal) {
                    throw std::invalid_argument("local run ordinal count differs");
                }
                for (std::uint64_t r = ordinal; r < ordinal + runs; ++r) {
                    if (directional.runs[r].line != i) {
                        throw std::invalid_argument("local run ordinal line differs");
                    }
                }
            }
            ordinal += runs;
        }
        if (!proven && ordinal != evidences) {
            throw std::invalid_argument("local run ordinals do not cover native proof");
        }
        storage->runStarts.push_back(ordinal);

        if (!proven) {
            directional.geometry.reset();
            directional.shiftOffsets(binding.visual.begin);
        }
        std::vector<TMBDirectionalLine> geometryLines;
        geometryLines.reserve(storage->ctLines.size());
        for (std::size_t i = 0; i < storage->ctLines.size(); ++i) {
            const auto& line = storage->ctLines[i];
            const TMBSlice range = storage->lineRanges[i];
            geometryLines.push_back({{range.begin + binding.visual.begin, range.end + binding.visual.begin},
                                     line.minX,
                                     line.maxX,
                                     line.top,
                                     line.height});
        }
        storage->geometry = {.visual = binding.visual,
                             .lines = std::move(geometryLines),
                             .cells = {},
                             .typeset = TMBTypesetCells{.text = storage->backing.string(),
                                                        .lines = &storage->ctLines,
                                                        .runStarts = &storage->runStarts,
                                                        .shift = binding.visual.begin}};
        if (proven && proof == LineProof::pageOutOfSight) {
            shedGlyphs(*storage);
        }
        directional.geometry.emplace(
            binding.basis, binding.visual,
            std::shared_ptr<const TMBDirectionalGeometry::Storage>(storage, &storage->geometry));
        result.directional = std::move(directional);
        result.local = std::move(storage);
    } catch (const std::invalid_argument& refusal) {
        result.directional.geometry.reset();
        result.directional.note = refusal.what();
        if (storage) {
            storage->geometry = {};
        }
        if (storage && !storage->lines) {
            storage->ctLines.clear();
            storage->lineRanges.clear();
            storage->lineMetrics.clear();
            storage->inkBounds = Graphics::Rect::null();
        }
        result.local = std::move(storage);
    }
    return result;
}

TMBCTParagraphLayout materializeParagraph(const TMBCTParagraphBinding& binding, const Text::AttributedString& backing,
                                          double width, LineProof proof)
{
    TMBCTParagraphLayout layout = breakLines(binding, backing, width, proof);
    const TMBCTParagraphLocalStorage* storage = layout.local.get();
    layout.hasLines = storage && storage->lines;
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

double TMBCTParagraphLayout::height() const
{
    if (!local || local->ctLines.empty()) {
        return 0;
    }
    return local->ctLines.back().top + local->ctLines.back().height;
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
    return materializeParagraph(snapshotBinding(index, mode, item), backing, width, LineProof::pageOutOfSight);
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
    if (!previous->directional.runs.empty() || !previous->directional.edges.empty() ||
        storage.runStarts.size() != storage.ctLines.size() + 1) {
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
