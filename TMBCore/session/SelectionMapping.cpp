// Selections between source and writing offsets, and the bookmark that keeps a writing selection the
// source cannot express exactly.

#include <algorithm>
#include <stdexcept>

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/session/TMBInkBuffer.h"
#include "TMBCore/session/TMBLoftraSession.h"
#include "TMBCore/session/TMBPieceSelectionMapping.h"
#include "TMBCore/session/TMBSelectionMapping.h"

namespace TMB::Loftra {

namespace {

constexpr TMBBlockKind paragraphKind = TMBBlockKind::paragraph;
constexpr TMBBlockKind headingKind = TMBBlockKind::heading;

// False only when `writing` lies strictly inside a piece that shows an indivisible glyph atom (a
// decoded reference whose units no caret may separate).
bool projectionBoundarySafe(const TMBVisualMap& map, std::uint64_t writing)
{
    // The search relies on runs ordered by their writing end and finds the first one ending after
    // `writing`. For a run over 4 to 9, offset 9 already belongs to the next run, offset 4 is its
    // edge, and only 5 to 8 are strictly inside and go on to the tests below.
    const auto run = std::upper_bound(map.runs.begin(), map.runs.end(), writing,
                                      [](std::uint64_t w, const TMBVisualRun& r) { return w < r.visual.end; });
    if (run == map.runs.end() || run->visual.begin >= writing)
        return true;
    // A literal run can be split at any unit, and a run with an empty source range has no source
    // units that a caret inside it could separate.
    if (run->literal || run->source.begin == run->source.end)
        return true;
    if (run->visual.end - run->visual.begin < 2)
        return false;
    std::u16string scratch;
    const std::u16string_view piece = map.text->slice(run->visual.begin, run->visual.end, scratch);
    // The answer is for the run as a whole: one unit outside printable ASCII and the space
    // separators makes every offset inside it unsafe, not just the ones beside that unit.
    return std::all_of(piece.begin(), piece.end(),
                       [](char16_t unit) { return (unit >= 0x20 && unit <= 0x7E) || TMBSpaceSeparator(unit); });
}

// Visits a block before its children and siblings in document order. The explicit stack keeps deep
// nesting off the call stack, and pushing children in reverse makes the first child the next one
// popped. The visitor cannot stop the walk.
template <typename Visit>
void eachBlock(const TMBBlock& root, Visit visit)
{
    std::vector<const TMBBlock*> pending{&root};
    while (!pending.empty()) {
        const TMBBlock* block = pending.back();
        pending.pop_back();
        visit(*block);
        for (auto child = block->children.rbegin(); child != block->children.rend(); ++child)
            pending.push_back(&*child);
    }
}

// Which way a navigation boundary is mapped.
enum class MappingDirection { toWriting, toSource };

// The offsets a goal is looked up by: writing offsets when it is mapped to the source, else source ones.
enum class GoalSide { writing, source };

GoalSide sideOf(MappingDirection direction)
{
    return direction == MappingDirection::toSource ? GoalSide::writing : GoalSide::source;
}

// Visits in list order the records of `list` whose spans may hold `offset` on `side`, until `visit` answers
// false. Groups and chunks whose summed spans lie clear of the offset are skipped unread: a caret's goal,
// mapped on every arrow key and every look at the selection, costs the records around it, not the document.
template <typename List, typename Visit>
void eachRecordNear(const List& list, GoalSide side, std::uint64_t offset, Visit visit)
{
    // Both ends count as near, since a trailing goal sits at the end of the span it belongs to. A
    // part without a summed span is never skipped, as nothing proves it clear. Visitors still
    // receive records that miss the offset and must test each one themselves.
    const auto clear = [side, offset](const typename List::Part& part) {
        const std::optional<TMBSlice>& span = side == GoalSide::writing ? part.visual : part.source;
        return span && (offset < span->begin || offset > span->end);
    };
    list.allOf(clear, [&visit](std::size_t, const auto& record) { return visit(record); });
}

std::optional<TMBNavigationBoundary> throughRun(const TMBVisualRun& run, TMBNavigationBoundary goal,
                                                MappingDirection direction)
{
    const bool toSource = direction == MappingDirection::toSource;
    const TMBSlice from = toSource ? run.visual : run.source;
    const TMBSlice to = toSource ? run.source : run.visual;
    // Equal lengths let an inner offset keep its distance from the start: with writing 10 to 15
    // and source 12 to 17, goal 13 maps to 15.
    if (run.literal && from.end - from.begin == to.end - to.begin) {
        return TMBNavigationBoundary{to.begin + (goal.offset - from.begin), goal.association};
    }
    // A run that is not unit for unit maps only at its outer edges, and only for the association
    // that faces into the run: trailing at its end, leading at its start. Any other place in it
    // has no exact counterpart and gives nullopt.
    if (goal.association == TMBSelectionEdge::trailing && goal.offset == from.end) {
        return TMBNavigationBoundary{to.end, goal.association};
    }
    if (goal.association == TMBSelectionEdge::leading && goal.offset == from.begin) {
        return TMBNavigationBoundary{to.begin, goal.association};
    }
    return std::nullopt;
}

// The end of the writing text after a final line feed: a place only a slot or the last run can name.
std::optional<TMBNavigationBoundary> documentEndBoundary(const TMBVisualMap& map, std::u16string_view source,
                                                         TMBNavigationBoundary goal, MappingDirection direction)
{
    const bool toSource = direction == MappingDirection::toSource;
    const std::uint64_t t = map.text->size();
    // An empty writing text passes this test as well, so an empty document also has an end
    // boundary.
    if (t > 0 && (*map.text)[t - 1] != u'\n' && (*map.text)[t - 1] != u'\r')
        return std::nullopt;
    std::optional<std::uint64_t> v;
    if (source.empty()) {
        v = 0;
    } else {
        bool ambiguous = false;
        // The lookup is by writing offset in both directions, because the place sought is the
        // writing end `t`, whichever side the goal is on.
        eachRecordNear(map.blocks, GoalSide::writing, t, [&](const TMBVisualBlock& block) {
            if (block.kind != paragraphKind || block.source.begin != block.source.end ||
                block.visual != TMBSlice{t, t}) {
                return true;
            }
            // Several empty paragraphs at the end are acceptable while they name the same source
            // offset. Two different offsets leave no single answer, so the walk stops and the goal
            // stays unmapped.
            ambiguous = v && *v != block.source.begin;
            v = block.source.begin;
            return !ambiguous;
        });
        if (ambiguous)
            return std::nullopt;
        // Without a slot, the last run may stand in, but only if it reaches the writing end and
        // its source ends in a line break. The source offset just after that break is then the
        // counterpart of `t`.
        if (!v && !map.runs.empty()) {
            const TMBVisualRun& last = map.runs.back();
            if (last.visual.end == t && last.source.begin < last.source.end && last.source.end <= source.size() &&
                (source[last.source.end - 1] == u'\n' || source[last.source.end - 1] == u'\r')) {
                v = last.source.end;
            }
        }
    }
    if (!v)
        return std::nullopt;
    // Both directions compare against the same pair of `t` and `*v`, so a goal mapped one way
    // comes back to where it started.
    if (toSource && goal.offset == t)
        return TMBNavigationBoundary{*v, TMBSelectionEdge::leading};
    if (!toSource && goal.offset == *v)
        return TMBNavigationBoundary{t, TMBSelectionEdge::leading};
    return std::nullopt;
}

// Tries the special places first, then the runs: an empty heading, an empty list or quote slot,
// the document end, and last the run holding the goal. The first three show no units of their own,
// so no run could name them. Returns nullopt when nothing matches or when a match is ambiguous;
// the callers decide whether that is an error.
std::optional<TMBNavigationBoundary> mappedNavigationBoundary(const TMBVisualMap& map, std::u16string_view source,
                                                              const TMBParseResult& parseResult,
                                                              TMBNavigationBoundary goal, MappingDirection direction)
{
    const bool toSource = direction == MappingDirection::toSource;
    const GoalSide side = sideOf(direction);
    // An empty heading shows nothing; its caret stands at its empty content line.
    std::vector<const TMBVisualBlock*> headings;
    eachRecordNear(map.blocks, side, goal.offset, [&](const TMBVisualBlock& block) {
        if (block.kind != headingKind || block.visual.begin != block.visual.end)
            return true;
        // Toward the writing, the whole source range of the heading is admitted here. The walk
        // over the parsed blocks then narrows it to the exact start of the content line.
        const bool here = toSource ? block.visual.begin == goal.offset
                                   : block.source.begin <= goal.offset && goal.offset <= block.source.end;
        if (here)
            headings.push_back(&block);
        return true;
    });
    if (!headings.empty()) {
        std::vector<TMBNavigationBoundary> candidates;
        // The visual record has only the heading's full source range; the offset of its content
        // line comes from the parsed block with the same range.
        eachBlock(parseResult.root, [&](const TMBBlock& block) {
            if (block.kind != TMBBlockKind::heading || block.lines.size() != 1 ||
                block.lines.front().begin != block.lines.front().end || !block.inlines.empty()) {
                return;
            }
            for (const TMBVisualBlock* record : headings) {
                if (record->source != block.source)
                    continue;
                if (toSource) {
                    candidates.push_back({block.lines.front().begin, goal.association});
                } else if (goal.offset == block.lines.front().begin) {
                    candidates.push_back({record->visual.begin, goal.association});
                }
            }
        });
        // Two candidates are refused rather than one being picked. With none, the goal falls
        // through to the rules below.
        if (candidates.size() > 1)
            return std::nullopt;
        if (candidates.size() == 1)
            return candidates.front();
    }

    // An empty slot of a list item or quote: found by its caret place, proven by its one owner.
    const TMBVisualBlock* slot = nullptr;
    bool slots = false;
    eachRecordNear(map.blocks, side, goal.offset, [&](const TMBVisualBlock& block) {
        const bool framedSlot =
            block.kind == paragraphKind && block.owner &&
            (block.owner->kind == TMBBlockKind::listItem || block.owner->kind == TMBBlockKind::blockQuote) &&
            block.visual.begin == block.visual.end && block.source.begin == block.source.end;
        if (!framedSlot || (toSource ? block.visual.begin : block.source.begin) != goal.offset)
            return true;
        // The first match leaves `slots` false; a second one sets it and ends the walk, because
        // two slots at one caret place cannot be told apart.
        slots = slot != nullptr;
        slot = &block;
        return !slots;
    });
    if (slots)
        return std::nullopt;
    if (slot) {
        // The owner must match exactly one parsed block by kind and source range. Zero or several
        // matches mean the slot cannot be tied to one item or quote, and the goal is refused.
        std::size_t owners = 0;
        eachBlock(parseResult.root, [&](const TMBBlock& block) {
            if (block.kind == slot->owner->kind && block.source == slot->owner->source)
                ++owners;
        });
        if (owners != 1)
            return std::nullopt;
        return TMBNavigationBoundary{toSource ? slot->source.begin : slot->visual.begin, goal.association};
    }

    // A leading goal belongs to the unit after it, and at the end of the text there is none, so
    // the run test below could never accept it.
    if (goal.association == TMBSelectionEdge::leading) {
        if (auto end = documentEndBoundary(map, source, goal, direction))
            return end;
    }
    std::optional<TMBNavigationBoundary> through;
    eachRecordNear(map.runs, side, goal.offset, [&](const TMBVisualRun& run) {
        if (run.visual.begin == run.visual.end || run.source.begin == run.source.end)
            return true;
        const TMBSlice from = toSource ? run.visual : run.source;
        // The association settles which of two touching runs owns their shared offset. Between
        // runs 0 to 5 and 5 to 9, a trailing goal at 5 belongs to the first and a leading goal to
        // the second.
        const bool inside = goal.association == TMBSelectionEdge::trailing
                                ? from.begin < goal.offset && goal.offset <= from.end
                                : from.begin <= goal.offset && goal.offset < from.end;
        // The first run that holds the goal decides, even when throughRun finds no exact place in
        // it and `through` stays empty.
        if (inside)
            through = throughRun(run, goal, direction);
        return !inside;
    });
    return through;
}

void checkBookmarkAgainst(const TMBSelectionSet& set, const TMBVisualMap& map)
{
    // A set without a bookmark passes before view() is called, which for a text of several pieces
    // would build the joined copy. A bookmark without a basis is refused like one whose text
    // differs.
    if (set.projection && (!set.projection->basis || set.projection->basis->visual != map.text->view())) {
        throw std::invalid_argument("projected source selection does not match current visual content");
    }
}

// The body of sourceToVisualSet for a contiguous source or a piece text; a piece text is made contiguous
// only to map a vertical goal, so that an edit's selection costs no copy of the whole text.
template <typename Source>
TMBSelectionSet writingSetOf(const TMBVisualMap& map, const Source& source, const TMBParseResult& parseResult,
                             const TMBSelectionSet& set, TMBUnmappedSpans unmapped)
{
    TMBInkBuffer::checkSelectionSet(set, source);
    if (set.projection) {
        const TMBProjectedSelection& bookmark = *set.projection;
        if (bookmark.basis->visual != map.text->view()) {
            throw std::invalid_argument("projected selection is bound to different rendered content");
        }
        // The bookmark already holds writing offsets, so they are handed back unmapped. `exact`
        // carries no projection of its own, which lets it compare equal to the visual set the
        // bookmark was made from.
        TMBSelectionSet exact;
        exact.spans = bookmark.spans;
        exact.active = bookmark.active;
        exact.anchorEdge = bookmark.anchorEdge;
        exact.caretEdge = bookmark.caretEdge;
        exact.navigation = bookmark.navigation;
        return exact;
    }

    TMBSelectionSet mapped = set;
    for (auto& span : mapped.spans)
        span = {map.visualOffset(span.begin), map.visualOffset(span.end)};
    mapped.active = {map.visualOffset(set.active.anchor), map.visualOffset(set.active.caret)};
    // A span whose source shows nothing maps to an empty one. With `drop` such spans go, and if
    // none is left the selection collapses to its caret. With `refuse` they stay, so a caller
    // comparing the result with its input sees the difference.
    if (unmapped == TMBUnmappedSpans::drop) {
        std::erase_if(mapped.spans, [](TMBSlice span) { return span.begin == span.end; });
        if (mapped.spans.empty())
            mapped.active.anchor = mapped.active.caret;
    }
    TMBNavigationContext& navigation = mapped.navigation;
    if (navigation.valid) {
        if (navigation.secondary)
            navigation.secondary = map.visualOffset(*navigation.secondary);
        if (navigation.verticalGoal) {
            navigation.verticalGoal = mappedNavigationBoundary(map, std::u16string_view(source), parseResult,
                                                               *navigation.verticalGoal, MappingDirection::toWriting);
            // With `drop` an unmappable goal is simply left out of the result; with `refuse` it is
            // an error.
            if (!navigation.verticalGoal && unmapped == TMBUnmappedSpans::refuse) {
                throw std::invalid_argument("source vertical goal has no corresponding visible glyph association");
            }
        }
    }
    TMBInkBuffer::checkSelectionSet(mapped, *map.text);
    return mapped;
}

} // namespace

TMBSelectionSet sourceToVisualSet(const TMBVisualMap& map, std::u16string_view source,
                                  const TMBParseResult& parseResult, const TMBSelectionSet& set,
                                  TMBUnmappedSpans unmapped)
{
    return writingSetOf(map, source, parseResult, set, unmapped);
}

TMBSelectionSet sourceToVisualSet(const TMBVisualMap& map, const TMBPieceText& source,
                                  const TMBParseResult& parseResult, const TMBSelectionSet& set,
                                  TMBUnmappedSpans unmapped)
{
    return writingSetOf(map, source, parseResult, set, unmapped);
}

// Uses `drop`, so a source selection over units that are not shown reads as a caret instead of
// throwing for a vertical goal without a counterpart.
TMBSelectionSet TMBLoftraSession::visualSelectionSet() const
{
    return writingSetOf(*current.visualMap, *buffer.text, *current.parseResult, buffer.selection,
                             TMBUnmappedSpans::drop);
}

// Maps writing offsets to the source, then maps the result back to test it. If the way back does
// not reproduce the input and each boundary is safe, the original writing state is attached as a
// bookmark. A mismatch at an unsafe boundary is returned without one, so callers that need
// exactness must compare for themselves.
TMBSelectionSet TMBLoftraSession::mappedSourceSet(const TMBSelectionSet& visualSet) const
{
    if (visualSet.projection) {
        throw std::invalid_argument("visual input selection cannot contain a source projection bookmark");
    }
    const TMBVisualMap& map = *current.visualMap;
    const TMBPieceText& source = *buffer.text;
    TMBInkBuffer::checkSelectionSet(visualSet, *map.text);

    TMBSelectionSet mapped = visualSet;
    for (auto& span : mapped.spans)
        span = map.sourceRange(span);
    const auto [anchor, caret] = visualSet.active;
    // The range is passed in ascending order and the direction restored afterwards. With anchor 9
    // and caret 4, the range 4 to 9 is mapped, and its end becomes the new anchor.
    const TMBSlice active = map.sourceRange({std::min(anchor, caret), std::max(anchor, caret)});
    mapped.active = anchor <= caret ? TMBSelection{active.begin, active.end} : TMBSelection{active.end, active.begin};

    TMBNavigationContext& navigation = mapped.navigation;
    if (navigation.valid) {
        if (navigation.secondary) {
            navigation.secondary = map.sourceRange({*navigation.secondary, *navigation.secondary}).begin;
        }
        if (navigation.verticalGoal) {
            const TMBNavigationBoundary goal = *navigation.verticalGoal;
            navigation.verticalGoal =
                mappedNavigationBoundary(map, source.view(), *current.parseResult, goal, MappingDirection::toSource);
            if (!navigation.verticalGoal) {
                // Without an exact counterpart, the goal is still usable if it has a unit on the
                // side it associates with and does not split a glyph atom. Trailing at 0 and
                // leading at the text's end have no such unit.
                const bool usable =
                    !(goal.offset == 0 && goal.association == TMBSelectionEdge::trailing) &&
                    !(goal.association == TMBSelectionEdge::leading && goal.offset >= map.text->size()) &&
                    projectionBoundarySafe(map, goal.offset);
                if (!usable)
                    throw std::invalid_argument("visual vertical goal is inside an unsupported combined glyph atom");
                // This is only the nearest source offset. If it does not map back to the same
                // goal, the round trip below fails and the bookmark keeps the real one.
                navigation.verticalGoal =
                    TMBNavigationBoundary{map.sourceRange({goal.offset, goal.offset}).begin, goal.association};
            }
        }
    }

    bool safe = projectionBoundarySafe(map, anchor) && projectionBoundarySafe(map, caret);
    for (const TMBSlice span : visualSet.spans) {
        safe = safe && projectionBoundarySafe(map, span.begin) && projectionBoundarySafe(map, span.end);
    }
    if (visualSet.navigation.valid && visualSet.navigation.secondary) {
        safe = safe && projectionBoundarySafe(map, *visualSet.navigation.secondary);
    }

    if (safe) {
        std::vector<TMBSlice> kept;
        for (const TMBSlice span : mapped.spans) {
            if (span.begin == span.end)
                continue;
            // Separate writing spans can overlap once mapped: 3 to 8 and 6 to 12 become 3 to 12.
            // Spans that only touch, such as 3 to 8 and 8 to 12, stay apart. Looking at just the
            // last kept span relies on ascending order.
            if (!kept.empty() && span.begin < kept.back().end) {
                kept.back().end = std::max(kept.back().end, span.end);
            } else {
                kept.push_back(span);
            }
        }
        mapped.spans = std::move(kept);
        if (mapped.spans.empty())
            mapped.active.anchor = mapped.active.caret;
    }
    TMBInkBuffer::checkSelectionSet(mapped, source);

    bool roundTrips = false;
    // `refuse` reports an unmappable goal by throwing, which here simply counts as a failed round
    // trip. `mapped` has no bookmark yet, so this tests the plain offsets alone.
    try {
        roundTrips =
            writingSetOf(map, source, *current.parseResult, mapped, TMBUnmappedSpans::refuse) == visualSet;
    } catch (const std::invalid_argument&) {
    }
    if (safe && !roundTrips) {
        mapped.projection = TMBProjectedSelection{projectionBasis(),    visualSet.spans,     visualSet.active,
                                                  visualSet.anchorEdge, visualSet.caretEdge, visualSet.navigation};
    }
    return mapped;
}

std::shared_ptr<const TMBProjectionBasis> TMBLoftraSession::projectionBasis() const
{
    // Both texts are shared, not copied.
    if (!basis || basis->generation != current.generation) {
        const auto& map = current.visualMap;
        basis = std::make_shared<const TMBProjectionBasis>(TMBProjectionBasis{.source = TMBSharedText(buffer.text),
                                                                              .visual = TMBSharedText(map->text),
                                                                              .generation = current.generation});
    }
    return basis;
}

void TMBLoftraSession::selectSourceSet(const TMBSelectionSet& set)
{
    // Checked before the buffer is touched, so a stale bookmark throws with the selection
    // unchanged.
    checkBookmarkAgainst(set, *current.visualMap);
    buffer.selectSet(set);
}

void TMBLoftraSession::selectVisualSet(const TMBSelectionSet& visualSet)
{
    TMBSelectionSet mapped = mappedSourceSet(visualSet);
    const TMBSelectionSet back =
        writingSetOf(*current.visualMap, *buffer.text, *current.parseResult, mapped, TMBUnmappedSpans::refuse);
    // A difference is tolerated in one case only: a boundary inside a glyph atom with no
    // navigation context, where the nearest source selection is taken instead. The secondary
    // offset needs no test of its own, because valid navigation already throws.
    if (back != visualSet) {
        const TMBVisualMap& map = *current.visualMap;
        bool unsafe = !projectionBoundarySafe(map, visualSet.active.anchor) ||
                      !projectionBoundarySafe(map, visualSet.active.caret);
        for (const TMBSlice span : visualSet.spans) {
            unsafe = unsafe || !projectionBoundarySafe(map, span.begin) || !projectionBoundarySafe(map, span.end);
        }
        if (!unsafe || visualSet.navigation.valid) {
            throw std::invalid_argument("visual selection cannot retain its exact projected state");
        }
    }
    buffer.selectSet(std::move(mapped));
}

void TMBLoftraSession::finalizeSourceSelectionSet(std::uint64_t revision, const TMBSelectionSet& set)
{
    checkBookmarkAgainst(set, *current.visualMap);
    buffer.finalizeSelectionSet(revision, set);
}

void TMBLoftraSession::finalizeVisualSelectionSet(std::uint64_t revision, const TMBSelectionSet& visualSet)
{
    TMBSelectionSet mapped = mappedSourceSet(visualSet);
    // Stricter than selectVisualSet: any difference is refused, so a caret inside a glyph atom
    // that can be selected there cannot be finalized here.
    if (writingSetOf(*current.visualMap, *buffer.text, *current.parseResult, mapped, TMBUnmappedSpans::refuse) !=
        visualSet) {
        throw std::invalid_argument("visual selection set cannot be represented by source boundaries");
    }
    buffer.finalizeSelectionSet(revision, std::move(mapped));
}

void TMBLoftraSession::finalizeSourceSelection(std::uint64_t revision, TMBSelection selection)
{
    buffer.finalizeSelection(revision, selection);
}

// Goes through the set version, so a plain selection must pass the same exact round trip.
void TMBLoftraSession::finalizeVisualSelection(std::uint64_t revision, TMBSelection selection)
{
    finalizeVisualSelectionSet(revision, TMBPlainSelectionSet(selection));
}

} // namespace TMB::Loftra
