// Building the writing typography. A fresh build attributes the whole writing text span by span; a build
// handed a compatible previous typography copies its backing, replaces only the characters that changed
// and re-attributes only the spans the previous record cannot prove unchanged. Whenever that proof meets
// a key or font it does not know, the build starts over fresh rather than patch a backing it cannot trust.

#include "TMBCore/layout/EmptyFlowFonts.h"
#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/TMBWritingTypography.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace TMB::Loftra {

namespace {

using namespace detail;

constexpr double bodyLineHeightScale = 1.6;
constexpr double headingLineHeightScale = 1.25;
constexpr double containerIndentScale = 1.5;
constexpr double highlightAlpha = 0.22;
constexpr double footnoteRaiseScale = 0.33;
constexpr Graphics::Color inlineCodeLight{0.66, 0.18, 0.36, 1.0};
constexpr Graphics::Color inlineCodeDark{0.94, 0.58, 0.70, 1.0};

// The kern of the two largest heading levels.
double headingKern(std::int32_t level)
{
    return level == 1 ? -0.4 : level == 2 ? -0.2 : 0;
}

constexpr std::uint32_t preformatted = TMBTypographyFlag::preformatted;

// Serials tell builds apart even when a later snapshot reuses a freed one's address.
std::uint64_t nextSerial()
{
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

bool preformattedBlock(TMBBlockKind kind)
{
    return kind == TMBBlockKind::fencedCode || kind == TMBBlockKind::indentedCode || kind == TMBBlockKind::htmlBlock ||
           kind == TMBBlockKind::mathBlock;
}

struct Palette {
    Graphics::Color label;
    Graphics::Color accent;
    Graphics::Color secondary;
    Graphics::Color tertiary;
    Graphics::Color highlight;
    Graphics::Color inlineCode;
};

Palette resolvePalette(const Graphics::SystemColors& colors)
{
    auto resolve = [&](Graphics::SystemColor color) {
        return colors.resolve ? colors.resolve(color) : Graphics::defaultSystemColor(color);
    };
    return {.label = resolve(Graphics::SystemColor::label),
            .accent = resolve(Graphics::SystemColor::controlAccent),
            .secondary = resolve(Graphics::SystemColor::secondaryLabel),
            .tertiary = resolve(Graphics::SystemColor::tertiaryLabel),
            .highlight = resolve(Graphics::SystemColor::systemYellow).withAlpha(highlightAlpha),
            .inlineCode = colors.dark ? inlineCodeDark : inlineCodeLight};
}

// Where two writing texts differ: [begin, oldEnd) of the old one became [begin, newEnd) of the new one,
// never cutting a surrogate pair.
struct TextChange {
    std::size_t begin = 0;
    std::size_t oldEnd = 0;
    std::size_t newEnd = 0;
};

// The least stretch that differs, as a whole comparison of the texts finds it. A receipt's two texts are
// equal outside its paragraph, so the comparison starts at the paragraph's edges. The texts are compared
// piece by piece, and pieces they share are equal without being read.
TextChange changedStretch(const TMBPieceText& old, const TMBPieceText& now, const TMBParagraphChangeReceipt* receipt)
{
    std::size_t knownPrefix = 0;
    std::size_t knownSuffix = 0;
    if (receipt && receipt->oldVisualLength == old.size() && receipt->newVisualLength == now.size() &&
        receipt->oldVisual.begin == receipt->newVisual.begin && receipt->oldVisual.end <= old.size() &&
        receipt->newVisual.end <= now.size() &&
        old.size() - receipt->oldVisual.end == now.size() - receipt->newVisual.end) {
        knownPrefix = receipt->oldVisual.begin;
        knownSuffix = old.size() - receipt->oldVisual.end;
        if (old.size() == now.size() && old.commonPrefix(now, knownPrefix) >= receipt->oldVisual.end) {
            return {old.size(), old.size(), old.size()};
        }
    }
    std::size_t prefix = old.commonPrefix(now, knownPrefix);
    if (prefix < old.size() && isLowSurrogate(old[prefix]) && prefix > 0) {
        --prefix;
    }
    const std::size_t limit = std::min(old.size(), now.size()) - prefix;
    const std::size_t suffix = old.commonSuffix(now, limit, knownSuffix);
    TextChange change{prefix, old.size() - suffix, now.size() - suffix};
    if (change.oldEnd < old.size() && isLowSurrogate(old[change.oldEnd])) {
        ++change.oldEnd;
        ++change.newEnd;
    }
    return change;
}

// A writing text as the characters of an attributed string: read a stretch at a time, joined only for a
// reader of the whole.
class WritingCharacters final : public Text::HeldCharacters {
public:
    explicit WritingCharacters(std::shared_ptr<const TMBPieceText> text) : text_(std::move(text)) {}

    std::size_t size() const override { return text_->size(); }
    std::u16string_view slice(std::size_t begin, std::size_t end, std::u16string& scratch) const override
    {
        return text_->slice(begin, end, scratch);
    }
    std::u16string_view whole() const override { return text_->view(); }

private:
    std::shared_ptr<const TMBPieceText> text_;
};

// Spans spliced from a previous build's: the new list and the indexes of the spans collected anew.
struct SplicedSpans {
    TMBTypographySpanList spans;
    TMBTypographySpanList decoratedRuns;
    std::size_t collectedBegin = 0;
    std::size_t collectedEnd = 0;
};

class TypographyBuild {
public:
    TypographyBuild(const TMBLoftraSession& session, const Graphics::SystemColors& colors)
        : session_(session),
          map_(sessionMap(session)),
          body_(TMBWritingBodyFont(sessionMode(session))),
          palette_(resolvePalette(colors))
    {
        defaults_.font = body_;
        defaults_.paragraphStyle =
            Text::ParagraphStyle{.baseDirection = Text::WritingDirection::natural,
                                 .minimumLineHeight = std::round(body_.size() * bodyLineHeightScale)};
        defaults_.foreground = palette_.label;
        sharedDefaults_ = std::make_shared<const Text::Attributes>(defaults_);
        roleColors_ = {{"link", palette_.accent},
                       {"quote", palette_.secondary},
                       {"highlight", palette_.highlight},
                       {"code", palette_.inlineCode}};
    }

    // Nothing when the incremental build must start over fresh.
    std::optional<TMBWritingTypography> run(const std::optional<std::string>& documentURL,
                                            const TMBWritingTypography* previous, bool incremental)
    {
        const TMBDefaultTypographySnapshot* before = incremental ? previous->defaultSnapshot.get() : nullptr;
        auto ownerIndex = std::make_shared<const TMBFlowOwnerIndex>(
            session_, nullptr, previous && previous->ownerIndex ? previous->ownerIndex.get() : nullptr);
        // The last parse's receipt, when it leads from the previous build's state to this one: a paragraph's,
        // a heading's, a container's or the items' of a list, whose writing range is all the spans that may
        // differ.
        const std::optional<TMBParagraphChangeReceipt> edited =
            before && ownerIndex->rebased && sessionBlockReceipt(session_)
                ? std::optional(narrowedToItems(*sessionBlockReceipt(session_)))
                : std::nullopt;
        const TMBParagraphChangeReceipt* receipt = edited ? &*edited : nullptr;
        // The backing's characters are the map's writing text itself, shared in its pieces.
        const auto writingText = std::make_shared<const WritingCharacters>(map_.text);
        std::map<TMBTypographyKey, Text::Font> spanFonts;
        Text::AttributedString backing;
        TextChange change;
        if (before) {
            spanFonts = before->spanFonts;
            change = changedStretch(*previousWriting(*before), *map_.text, receipt);
            backing = before->backing;
            backing.replaceCharacters({change.begin, change.oldEnd}, writingText);
        } else {
            backing = Text::AttributedString(writingText, defaults_);
        }
        const std::size_t changedBegin = change.begin;
        const std::size_t changedOldEnd = change.oldEnd;
        const std::size_t changedNewEnd = change.newEnd;

        std::optional<SplicedSpans> spliced;
        if (receipt) {
            spliced = spliceSpans(*before, *receipt);
        }
        TMBTypographySpanList decoratedRuns;
        TMBTypographySpanList spans = spliced ? std::move(spliced->spans) : collectSpans(decoratedRuns);
        if (spliced) {
            decoratedRuns = std::move(spliced->decoratedRuns);
        }
        const TMBTypographySpanList& spansRead = spans;

        // Attribute runs to set, gathered into stretches of consecutive spans.
        std::vector<Text::AttributedString::Run> pending;
        auto flush = [&] {
            if (!pending.empty()) {
                const Text::TextRange range{pending.front().range.begin, pending.back().range.end};
                backing.replaceAttributeRuns(range, std::move(pending));
                pending.clear();
            }
        };
        // The spans to look at: every span of a whole collection; of a splice only the spans collected anew,
        // the others being the previous build's spans, moved, and so set as before.
        const std::size_t from = spliced ? spliced->collectedBegin : 0;
        const std::size_t to = spliced ? spliced->collectedEnd : spansRead.size();
        // A whole build sets its spans as one stretch: reserved, so that it is not grown by doubling.
        pending.reserve(to - from);
        std::size_t previousSpan = from;
        // The stretch whose characters or attributes this build set anew, in new offsets.
        const bool textChanged = changedOldEnd > changedBegin || changedNewEnd > changedBegin;
        std::uint64_t touchedBegin = textChanged ? changedBegin : std::numeric_limits<std::uint64_t>::max();
        std::uint64_t touchedEnd = textChanged ? changedNewEnd : 0;
        for (std::size_t index = from; index < to; ++index) {
            const TMBDefaultTypographySpan& span = spansRead[index];
            const TMBTypographyKey key{span.flags, span.level};
            if (before && unchanged(span, *before, previousSpan, changedBegin, changedOldEnd, changedNewEnd)) {
                if (spanFonts.find(key) == spanFonts.end()) {
                    return std::nullopt;
                }
                flush();
                continue;
            }
            if (before) {
                const auto touch = [&](TMBSlice part) {
                    touchedBegin = std::min<std::uint64_t>(touchedBegin, part.begin);
                    touchedEnd = std::max<std::uint64_t>(touchedEnd, part.end);
                };
                // Outside the changed characters, a part that had this key before gets equal attributes.
                const TMBSlice slice = span.slice;
                if (slice.begin < changedBegin &&
                    !previousKeyIs(*before, {slice.begin, std::min<std::uint64_t>(slice.end, changedBegin)}, key)) {
                    touch({slice.begin, std::min<std::uint64_t>(slice.end, changedBegin)});
                }
                if (slice.end > changedNewEnd) {
                    const std::uint64_t begin = std::max<std::uint64_t>(slice.begin, changedNewEnd);
                    const std::uint64_t shift = changedOldEnd - changedNewEnd; // wraps when the text shrank
                    if (!previousKeyIs(*before, {begin + shift, slice.end + shift}, key)) {
                        touch({begin, slice.end});
                    }
                }
                if (slice.begin < changedNewEnd && slice.end > changedBegin) {
                    touch({std::max<std::uint64_t>(slice.begin, changedBegin),
                           std::min<std::uint64_t>(slice.end, changedNewEnd)});
                }
            }
            const Text::Font& font = fontFor(key);
            if (before) {
                const auto known = spanFonts.find(key);
                if (known != spanFonts.end() && !TMBSameDefaultFont(known->second, font)) {
                    return std::nullopt;
                }
            }
            spanFonts.insert_or_assign(key, font);
            const Graphics::Color color = colorFor(span.flags, span.level);
            const bool plain = font == body_ && color == palette_.label && span.level == 0 &&
                               (span.flags & (TMBFace::strikethrough | TMBFace::link | TMBFace::highlight)) == 0;
            const std::shared_ptr<const Text::Attributes> attributes =
                !before && plain ? sharedDefaults_ : attributesFor(key, font, color);
            const Text::TextRange range{span.slice.begin, span.slice.end};
            if (!pending.empty() && pending.back().range.end != range.begin) {
                flush();
            }
            pending.push_back({range, attributes});
        }
        flush();

        TMBWritingTypography result;
        result.ownerIndex = std::move(ownerIndex);
        result.fullBacking = backing;
        result.documentURL = documentURL;
        auto snapshot = std::make_shared<TMBDefaultTypographySnapshot>();
        snapshot->backing = result.fullBacking;
        snapshot->defaultAttributes = defaults_;
        snapshot->roleColors = roleColors_;
        snapshot->spans = std::move(spans);
        snapshot->decoratedRuns = std::move(decoratedRuns);
        snapshot->spanFonts = std::move(spanFonts);
        if (touchedBegin > touchedEnd) {
            touchedBegin = touchedEnd = 0; // the same text set the same way
        }
        snapshot->serial = nextSerial();
        snapshot->writing = TMBSharedText(session_.visualMap()->text);
        if (before) {
            snapshot->derivation =
                TMBTypographyDerivation{.previousSerial = before->serial,
                                        .changed = {touchedBegin, touchedEnd},
                                        .previousEnd = touchedEnd + before->backing.length() - backing.length()};
        }
        result.defaultSnapshot = std::move(snapshot);
        result.containerIndent = body_.size() * containerIndentScale;
        result.markerColor = palette_.secondary;
        result.quoteColor = palette_.tertiary;
        result.emptyFonts = emptyFonts(*result.ownerIndex, receipt ? previous : nullptr, receipt);
        result.retainedFonts.push_back(body_);
        for (const auto& [key, font] : fonts_) {
            result.retainedFonts.push_back(font);
        }
        return result;
    }

    const Text::Attributes& defaults() const { return defaults_; }
    const std::map<std::string, Graphics::Color>& roleColors() const { return roleColors_; }

private:
    // The writing text a previous build's backing holds, in its pieces.
    static std::shared_ptr<const TMBPieceText> previousWriting(const TMBDefaultTypographySnapshot& before)
    {
        if (before.writing.pieces() && before.writing.size() == before.backing.length()) {
            return before.writing.pieces();
        }
        return std::make_shared<const TMBPieceText>(std::u16string(before.backing.string()));
    }

    TMBTypographySpanList collectSpans(TMBTypographySpanList& decoratedRuns)
    {
        // Grown as spans come, not reserved for a span per run and per gap: runs of one key merge into one
        // span, so a megabyte of tiny blocks (a run and a line break each) makes a few spans of half a million
        // runs, for which such a reservation took 25 MB at the peak of opening.
        std::vector<TMBDefaultTypographySpan> spans;
        std::vector<TMBDefaultTypographySpan> decorated;
        collectSpans(spans, decorated, map_.runs.begin(), {0, map_.text->size()});
        TMBTypographySpanList list;
        for (const TMBDefaultTypographySpan& span : spans) {
            list.push_back(span);
        }
        for (const TMBDefaultTypographySpan& run : decorated) {
            decoratedRuns.push_back(run);
        }
        return list;
    }

    // Appends the spans of `stretch`, which the runs from `run` on tile with the gaps between them, and its
    // decorated runs; throws when the runs are out of order. False when a run crosses the stretch's end.
    bool collectSpans(std::vector<TMBDefaultTypographySpan>& spans, std::vector<TMBDefaultTypographySpan>& decorated,
                      decltype(TMBVisualMap::runs)::const_iterator run, TMBSlice stretch)
    {
        auto add = [&](TMBSlice slice, std::uint32_t flags, std::int32_t level) {
            if (slice.begin == slice.end) {
                return;
            }
            if (!spans.empty() && spans.back().slice.end == slice.begin && spans.back().flags == flags &&
                spans.back().level == level) {
                spans.back().slice.end = slice.end;
                return;
            }
            spans.push_back({slice, flags, level});
        };
        std::uint64_t cursor = stretch.begin;
        // Each run read once: reading through the iterator finds the run's chunk again.
        for (; run != map_.runs.end(); ++run) {
            const TMBVisualRun& current = *run;
            const TMBSlice visual = current.visual;
            if (visual.begin >= stretch.end) {
                break;
            }
            if (visual.begin < cursor || visual.end < visual.begin || visual.end > map_.text->size()) {
                throw std::invalid_argument("Default typography requires ordered visual runs");
            }
            if (visual.end > stretch.end) {
                return false;
            }
            add({cursor, visual.begin}, 0, 0);
            if ((current.faces & TMBDecoratedFaces) != 0) {
                decorated.push_back({visual, current.faces & TMBDecoratedFaces, 0});
            }
            std::uint32_t flags = current.faces;
            if ((flags & TMBFace::code) != 0 && current.level == 0 && insidePreformattedBlock(visual.begin)) {
                flags |= preformatted;
            }
            add(visual, flags, current.level);
            cursor = visual.end;
        }
        add({cursor, stretch.end}, 0, 0);
        return true;
    }

    // The spans of a state one re-read plain top-level paragraph away from the previous build's: the
    // previous spans before and after it (moved), and the spans around it collected anew from the map.
    // Equal neighbours merge, so the stretch collected anew runs from the start of the previous span that
    // holds the character before the paragraph to the end of the one holding the character after it; the
    // kept spans on either side must then meet new spans of another key, as they did before. A kept span
    // that meets a new one of its key (a heading made a paragraph runs on into the plain text after it)
    // joins the stretch, which is collected again. Nothing when the previous record does not fit the
    // receipt or the runs cross the stretch's ends.
    std::optional<SplicedSpans> spliceSpans(const TMBDefaultTypographySnapshot& before,
                                            const TMBParagraphChangeReceipt& receipt)
    {
        const TMBTypographySpanList& old = before.spans;
        const std::uint64_t oldLength = receipt.oldVisualLength;
        const std::uint64_t newLength = map_.text->size();
        if (old.empty() || old.back().slice.end != oldLength || before.backing.length() != oldLength ||
            receipt.newVisualLength != newLength || receipt.oldVisual.end > oldLength ||
            receipt.oldVisual.begin != receipt.newVisual.begin) {
            return std::nullopt;
        }
        const auto endsAfter = [&](std::uint64_t at) {
            return old.partitionPoint([at](const TMBDefaultTypographySpan& span) { return span.slice.end <= at; });
        };
        std::size_t first = receipt.oldVisual.begin == 0 ? 0 : endsAfter(receipt.oldVisual.begin - 1);
        std::size_t last = receipt.oldVisual.end >= oldLength ? old.size() : endsAfter(receipt.oldVisual.end) + 1;
        if (first >= old.size()) {
            return std::nullopt;
        }
        const auto sameKey = [](const TMBDefaultTypographySpan& a, const TMBDefaultTypographySpan& b) {
            return a.flags == b.flags && a.level == b.level;
        };
        std::uint64_t begin = 0;
        std::uint64_t oldEnd = 0;
        std::vector<TMBDefaultTypographySpan> collected;
        std::vector<TMBDefaultTypographySpan> decorated;
        for (;;) {
            begin = old[first].slice.begin;
            oldEnd = last >= old.size() ? oldLength : old[last].slice.begin;
            const std::uint64_t end = oldEnd - oldLength + newLength; // wraps back when the text shrank
            if (end < begin || end > newLength) {
                return std::nullopt;
            }
            collected.clear();
            decorated.clear();
            const std::size_t run = map_.runs.partitionPoint(
                [begin](const TMBVisualRun& candidate) { return candidate.visual.end <= begin; });
            if ((run < map_.runs.size() && map_.runs[run].visual.begin < begin) ||
                !collectSpans(collected, decorated, map_.runs.begin() + static_cast<std::ptrdiff_t>(run),
                              {begin, end}) ||
                collected.empty()) {
                return std::nullopt;
            }
            const bool mergesBefore = first > 0 && sameKey(old[first - 1], collected.front());
            const bool mergesAfter = last < old.size() && sameKey(collected.back(), old[last]);
            if (!mergesBefore && !mergesAfter) {
                break;
            }
            first -= mergesBefore ? 1 : 0;
            last += mergesAfter ? 1 : 0;
        }
        const std::size_t count = collected.size();
        const std::int64_t moved = static_cast<std::int64_t>(newLength - oldLength); // wraps when the text shrank
        // The decorated runs collected anew are those the stretch holds (an empty one at its start or end
        // belongs to the kept runs there).
        const TMBTypographySpanList& oldDecorated = before.decoratedRuns;
        const std::size_t keptBefore = oldDecorated.partitionPoint(
            [begin](const TMBDefaultTypographySpan& kept) { return kept.slice.end <= begin; });
        const std::size_t keptAfter = oldDecorated.partitionPoint(
            [oldEnd](const TMBDefaultTypographySpan& kept) { return kept.slice.begin < oldEnd; });
        return SplicedSpans{.spans = TMBTypographySpanList::spliced(old, first, std::min(last, old.size()),
                                                                    std::move(collected), {}, {.visual = moved}),
                            .decoratedRuns = TMBTypographySpanList::spliced(
                                oldDecorated, keptBefore, keptAfter, std::move(decorated), {}, {.visual = moved}),
                            .collectedBegin = first,
                            .collectedEnd = first + count};
    }

    // Whether a writing offset lies inside a code, HTML or math block (leaves: they never overlap). Only
    // the chunks of the map's blocks whose writing span holds the offset are read, each once per build,
    // so a one-paragraph build reads the one or two around its paragraph and a whole build each once.
    // Blocks, hence chunks, start in writing order: the walk stops at the first chunk that starts after
    // the offset, and starts past the chunks that end before the last offset asked (a build asks in
    // writing order), so that a whole build looks at every chunk's span about once.
    bool insidePreformattedBlock(std::uint64_t offset)
    {
        const TMBVisualBlockList& blocks = map_.blocks;
        if (preformattedByChunk_.size() != blocks.chunkCount()) {
            preformattedByChunk_.assign(blocks.chunkCount(), std::nullopt);
            chunkSpans_.clear();
            for (std::size_t chunk = 0; chunk < blocks.chunkCount(); ++chunk) {
                chunkSpans_.push_back(blocks.chunkVisual(chunk));
            }
            chunksEnded_ = 0;
            lastAsked_ = 0;
        }
        if (offset < lastAsked_) {
            chunksEnded_ = 0;
        }
        lastAsked_ = offset;
        while (chunksEnded_ < chunkSpans_.size() && chunkSpans_[chunksEnded_] &&
               chunkSpans_[chunksEnded_]->end <= offset) {
            ++chunksEnded_;
        }
        for (std::size_t chunk = chunksEnded_; chunk < chunkSpans_.size(); ++chunk) {
            const std::optional<TMBSlice>& span = chunkSpans_[chunk];
            if (span && offset < span->begin) {
                break;
            }
            if (span && offset >= span->end) {
                continue;
            }
            std::optional<std::vector<TMBSlice>>& slices = preformattedByChunk_[chunk];
            if (!slices) {
                slices.emplace();
                auto block = blocks.begin() + static_cast<std::ptrdiff_t>(blocks.chunkFirst(chunk));
                for (std::size_t count = blocks.chunkSize(chunk); count > 0; --count, ++block) {
                    if (preformattedBlock(blockKind(block->kind))) {
                        slices->push_back(block->visual);
                    }
                }
            }
            if (std::any_of(slices->begin(), slices->end(),
                            [offset](TMBSlice slice) { return slice.begin <= offset && offset < slice.end; })) {
                return true;
            }
        }
        return false;
    }

    // Whether the previous record proves a span's attributes unchanged: it lies outside the changed range
    // and one previous span with the same key covers it (in old offsets).
    static bool unchanged(const TMBDefaultTypographySpan& span, const TMBDefaultTypographySnapshot& before,
                          std::size_t& cursor, std::size_t changedBegin, std::size_t changedOldEnd,
                          std::size_t changedNewEnd)
    {
        TMBSlice old = span.slice;
        if (span.slice.end <= changedBegin) {
        } else if (span.slice.begin >= changedNewEnd) {
            old.begin = old.begin + changedOldEnd - changedNewEnd;
            old.end = old.end + changedOldEnd - changedNewEnd;
        } else {
            return false;
        }
        const TMBTypographySpanList& spans = before.spans;
        while (cursor < spans.size() && spans[cursor].slice.end <= old.begin) {
            ++cursor;
        }
        return cursor < spans.size() && spans[cursor].slice.begin <= old.begin && spans[cursor].slice.end >= old.end &&
               spans[cursor].flags == span.flags && spans[cursor].level == span.level;
    }

    // Whether one span of the previous record covers `old` with the key.
    static bool previousKeyIs(const TMBDefaultTypographySnapshot& before, TMBSlice old, TMBTypographyKey key)
    {
        const TMBTypographySpanList& spans = before.spans;
        const std::size_t found = spans.partitionPoint(
            [&old](const TMBDefaultTypographySpan& candidate) { return candidate.slice.end <= old.begin; });
        if (found >= spans.size()) {
            return false;
        }
        const TMBDefaultTypographySpan& span = spans[found];
        return span.slice.begin <= old.begin && span.slice.end >= old.end && span.flags == key.first &&
               span.level == key.second;
    }

    const Text::Font& fontFor(TMBTypographyKey key)
    {
        auto found = fonts_.find(key);
        if (found == fonts_.end()) {
            found = fonts_.emplace(key, TMBWritingFont(body_, key.first & ~preformatted, key.second)).first;
        }
        return found->second;
    }

    Graphics::Color colorFor(std::uint32_t flags, std::int32_t level) const
    {
        if ((flags & (TMBFace::link | TMBFace::footnoteReference)) != 0) {
            return palette_.accent;
        }
        if ((flags & TMBFace::code) != 0 && level == 0 && (flags & preformatted) == 0) {
            return palette_.inlineCode;
        }
        if ((flags & (TMBFace::quote | TMBFace::footnoteDefinition)) != 0 || level > 5) {
            return palette_.secondary;
        }
        return palette_.label;
    }

    std::shared_ptr<const Text::Attributes> attributesFor(TMBTypographyKey key, const Text::Font& font,
                                                          Graphics::Color color)
    {
        auto found = attributes_.find(key);
        if (found != attributes_.end()) {
            return found->second;
        }
        const auto [flags, level] = key;
        Text::Attributes attributes = defaults_;
        attributes.font = font;
        attributes.foreground = color;
        if (level != 0) {
            attributes.paragraphStyle =
                Text::ParagraphStyle{.baseDirection = Text::WritingDirection::natural,
                                     .minimumLineHeight = std::round(font.size() * headingLineHeightScale)};
            if (level == 1 || level == 2) {
                attributes.kern = headingKern(level);
            }
        }
        if ((flags & TMBFace::strikethrough) != 0) {
            attributes.strikethroughStyle = 1;
        }
        if ((flags & TMBFace::link) != 0) {
            attributes.underlineStyle = 1;
        }
        if ((flags & TMBFace::highlight) != 0) {
            attributes.background = palette_.highlight;
        }
        if ((flags & TMBFace::footnoteReference) != 0) {
            attributes.baselineOffset = body_.size() * footnoteRaiseScale;
        }
        auto shared = std::make_shared<const Text::Attributes>(std::move(attributes));
        attributes_.emplace(key, shared);
        return shared;
    }

    // Made from the previous build's list when the index was rebased across the receipt's blocks.
    std::vector<TMBEmptyFlowFont> emptyFonts(const TMBFlowOwnerIndex& index, const TMBWritingTypography* previous,
                                             const TMBParagraphChangeReceipt* receipt)
    {
        const EmptyFontOf fontOf = [this](TMBTypographyKey key) { return fontFor(key); };
        if (previous && receipt) {
            if (auto spliced = splicedEmptyFonts(previous->emptyFonts, *receipt, index, fontOf)) {
                return std::move(*spliced);
            }
        }
        return collectEmptyFonts(index, body_, fontOf);
    }

    const TMBLoftraSession& session_;
    const TMBVisualMap& map_;
    Text::Font body_;
    Palette palette_;
    Text::Attributes defaults_;
    std::shared_ptr<const Text::Attributes> sharedDefaults_;
    std::map<std::string, Graphics::Color> roleColors_;
    std::map<TMBTypographyKey, Text::Font> fonts_;
    std::map<TMBTypographyKey, std::shared_ptr<const Text::Attributes>> attributes_;
    std::vector<std::optional<std::vector<TMBSlice>>> preformattedByChunk_; // by chunk of the map's blocks
    std::vector<std::optional<TMBSlice>> chunkSpans_;                       // the chunks' writing spans
    std::size_t chunksEnded_ = 0; // the chunks before it end at or before the offset asked last
    std::uint64_t lastAsked_ = 0;
};

// Whether a typography was built from the session's current state: its writing text is the session's very
// map (the session replaces the map with every change) and its index describes the current parse.
bool builtFrom(const TMBWritingTypography& typography, const TMBLoftraSession& session)
{
    return sameWriting(typography.defaultSnapshot->writing, TMBSharedText(session.visualMap()->text)) &&
           typography.ownerIndex->matches(session);
}

} // namespace

bool TMBSameDefaultFont(const Text::Font& a, const Text::Font& b)
{
    return a == b;
}

bool TMBSameDefaultBase(const Text::Attributes& a, const Text::Attributes& b)
{
    if (a == b) {
        return true;
    }
    if (!a.paragraphStyle || !b.paragraphStyle) {
        return false;
    }
    Text::Attributes withoutStyleA = a;
    Text::Attributes withoutStyleB = b;
    withoutStyleA.paragraphStyle.reset();
    withoutStyleB.paragraphStyle.reset();
    return withoutStyleA == withoutStyleB &&
           a.paragraphStyle->minimumLineHeight == b.paragraphStyle->minimumLineHeight &&
           a.paragraphStyle->baseDirection == b.paragraphStyle->baseDirection;
}

TMBWritingTypography TMBSharedWritingTypography(const TMBLoftraSession& session, std::optional<std::string> documentURL,
                                                const TMBWritingTypography* previous,
                                                const Graphics::SystemColors& colors)
{
    TypographyBuild build(session, colors);
    const bool compatible = previous && previous->defaultSnapshot &&
                            TMBSameDefaultBase(previous->defaultSnapshot->defaultAttributes, build.defaults()) &&
                            previous->defaultSnapshot->roleColors == build.roleColors();
    if (compatible && previous->documentURL == documentURL && previous->ownerIndex &&
        previous->defaultSnapshot->defaultAttributes == build.defaults() && builtFrom(*previous, session)) {
        return *previous;
    }
    if (auto result = build.run(documentURL, previous, compatible)) {
        return std::move(*result);
    }
    return TMBSharedWritingTypography(session, std::move(documentURL), nullptr, colors);
}

} // namespace TMB::Loftra
