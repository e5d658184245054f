/*
 * Presses each sweep key at each caret stop of a document and judges the result against a list of
 * acceptable edits. attempt copies the parsed session, drives the copy through an input
 * controller, and hands a changed buffer to checkedOutcome. That picks the edit that explains the
 * new page text, then compares block shapes and glyph faces before and after, using a fresh parse
 * of the edited bytes. Offsets in these comparisons are positions in the writing text, and shifted
 * carries them from the old page to the new one.
 */
#include "support/CaretSweep.h"

#include "support/WritingCases.h"

#include "TMBCore/views/TMBViews.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

using namespace TMB::Loftra;

namespace TMB::Testing {
namespace {

// Faces outside this mask are dropped before glyphs are compared, so a change in those alone is
// not reported by faceFault.
constexpr std::uint32_t inlineFaces = TMBFace::emphasis | TMBFace::strong | TMBFace::strikethrough | TMBFace::code |
                                      TMBFace::link | TMBFace::highlight | TMBFace::footnoteReference;

// What a glyph shows beyond its character: its inline faces and the link it lies in; for an autolink,
// whose address is its text, the autolink's writing range.
struct Glyph {
    std::uint32_t faces = 0;
    std::u16string link;
    std::optional<TMBSlice> autolink;
};

std::vector<Glyph> glyphsOf(const TMBLoftraSession& session)
{
    const std::u16string_view writing = session.visualMap()->text->view();
    std::vector<Glyph> glyphs(writing.size());
    for (const TMBVisualRun& run : session.visualMap()->runs) {
        const std::u16string link(run.link().view());
        const std::u16string_view text = writing.substr(run.visual.begin, run.visual.end - run.visual.begin);
        const bool autolink = !link.empty() && (link == text || link == u"mailto:" + std::u16string(text));
        // Glyphs that no run covers keep the default of no faces and no link.
        for (std::uint64_t at = run.visual.begin; at < run.visual.end && at < glyphs.size(); ++at)
            glyphs[at] = {run.faces & inlineFaces, link,
                          autolink ? std::optional<TMBSlice>(run.visual) : std::nullopt};
    }
    return glyphs;
}

// Kinds that share a name here are equal to the shape comparison, so fenced code turning into
// indented code would not show as a changed block. The three table kinds are merged in the same
// way.
std::string kindName(TMBBlockKind kind)
{
    switch (kind) {
    case TMBBlockKind::paragraph: return "paragraph";
    case TMBBlockKind::heading: return "heading";
    case TMBBlockKind::blockQuote: return "quote";
    case TMBBlockKind::listItem: return "list item";
    case TMBBlockKind::fencedCode:
    case TMBBlockKind::indentedCode: return "code";
    case TMBBlockKind::thematicBreak: return "rule";
    case TMBBlockKind::table:
    case TMBBlockKind::tableRow:
    case TMBBlockKind::tableCell: return "table cell";
    case TMBBlockKind::htmlBlock: return "html";
    case TMBBlockKind::footnoteDefinition: return "footnote";
    case TMBBlockKind::mathBlock: return "formula";
    case TMBBlockKind::frontMatter: return "front matter";
    default: return "other";
    }
}

// The kinds of the blocks from the document root down to the leaf with this kind and source slice.
std::vector<const TMBBlock*> pathTo(const TMBBlock& root, TMBBlockKind kind, TMBSlice source)
{
    // A depth-first search on an explicit stack, where each entry carries its own copy of the path
    // so branches do not disturb one another. The returned path leaves out the root and ends with
    // the matching block itself. It is empty when nothing matches.
    std::vector<std::pair<const TMBBlock*, std::vector<const TMBBlock*>>> pending{{&root, {}}};
    while (!pending.empty()) {
        auto [block, path] = std::move(pending.back());
        pending.pop_back();
        if (block != &root)
            path.push_back(block);
        if (block->kind == kind && block->source == source)
            return path;
        for (const TMBBlock& child : block->children)
            pending.push_back({&child, path});
    }
    return {};
}

// A leaf named by its kind inside the nearest container that gives it its editing rules.
std::string describedKind(const TMBLoftraSession& session, const TMBVisualBlock& block)
{
    if (block.kind != TMBBlockKind::paragraph)
        return kindName(block.kind);
    // An empty paragraph with an owner is named after that owner directly, without searching the
    // parse tree by its slice.
    if (block.source.begin == block.source.end && block.owner)
        return block.owner->kind == TMBBlockKind::document ? "empty document" : kindName(block.owner->kind);
    const std::vector<const TMBBlock*> path = pathTo(session.parseResult()->root, block.kind, block.source);
    // Walking from the leaf outwards makes the nearest container win. A paragraph in a quote
    // inside a list item is a quote, while one in a list item inside a quote is a list item. Plain
    // list blocks are passed over.
    for (auto container = path.rbegin(); container != path.rend(); ++container) {
        const TMBBlock& ancestor = **container;
        if (ancestor.kind == TMBBlockKind::listItem)
            return ancestor.task ? "task item" : "list item";
        if (ancestor.kind == TMBBlockKind::blockQuote || ancestor.kind == TMBBlockKind::footnoteDefinition)
            return kindName(ancestor.kind);
    }
    return "paragraph";
}

// Equality covers the name and both offsets; structureFault searches with it, and checkedOutcome
// compares whole lists with it.
struct BlockShape {
    std::string kind;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool operator==(const BlockShape&) const = default;
};

std::vector<BlockShape> shapesOf(const TMBLoftraSession& session)
{
    std::vector<BlockShape> shapes;
    for (const TMBVisualBlock& block : session.visualMap()->blocks)
        shapes.push_back({describedKind(session, block), block.visual.begin, block.visual.end});
    return shapes;
}

std::string blockKindAt(const TMBLoftraSession& session, std::uint64_t caret)
{
    std::optional<std::string> found;
    // Both ends of a block count as inside, so a caret can touch two blocks. The last non-empty
    // one wins: at 5, between [0,5) and [5,9), the second names the caret. An empty block is used
    // only if no earlier block matched, and a later non-empty one replaces it.
    for (const TMBVisualBlock& block : session.visualMap()->blocks)
        if (block.visual.begin <= caret && caret <= block.visual.end && (!found || block.visual.begin < block.visual.end))
            found = describedKind(session, block);
    return found.value_or("between blocks");
}

// What the writer asked for: the writing range [begin, end) of the old text replaced by `inserted`.
struct ExpectedEdit {
    TMBSlice range;
    std::u16string inserted;
    bool joinsOrSplits = false; // the edit adds or removes a block boundary on purpose
};

std::u16string replaced(std::u16string_view text, const ExpectedEdit& edit)
{
    std::u16string result(text.substr(0, edit.range.begin));
    result += edit.inserted;
    result += text.substr(edit.range.end);
    return result;
}

// Maps an old offset to the new text. With [2,4) replaced by three characters, 1 stays 1, 3
// collapses to 2, and 4 becomes 5. For a plain insertion the range is empty, so the offset at the
// caret itself moves behind the inserted text. The subtraction cannot wrap, because that branch
// needs an offset at or past the range's end.
std::uint64_t shifted(std::uint64_t offset, const ExpectedEdit& edit)
{
    if (offset < edit.range.begin)
        return offset;
    if (offset >= edit.range.end)
        return offset - (edit.range.end - edit.range.begin) + edit.inserted.size();
    return edit.range.begin;
}

// Every block the edit does not touch is still there, shifted; a block the edit lies in keeps its
// kind and only grows or shrinks, unless the edit splits or joins blocks on purpose.
std::string structureFault(const std::vector<BlockShape>& before, const std::vector<BlockShape>& after,
                           const ExpectedEdit& edit)
{
    for (const BlockShape& block : before) {
        // Touching includes both ends, so typing at the very start or end of a block counts as
        // editing it.
        const bool touched = block.begin <= edit.range.end && edit.range.begin <= block.end;
        const bool removed = edit.range.begin <= block.begin && block.end <= edit.range.end;
        // Blocks wholly inside a deleted range may vanish. The check for a non-empty range keeps
        // an empty block under a mere insertion from being excused as removed.
        if ((touched && edit.joinsOrSplits) || (removed && edit.range.begin < edit.range.end))
            continue;
        BlockShape expected = block;
        // A block starting at the caret keeps its start, where shifted would push it along and
        // leave the typed letter outside.
        expected.begin = block.begin <= edit.range.begin ? block.begin : shifted(block.begin, edit);
        // Typing one letter at 5 turns a block [0,5) into [0,6), and an untouched block [6,9) into
        // [7,10). Taking the larger end covers a deletion that runs past the block.
        expected.end = touched ? shifted(std::max(block.end, edit.range.end), edit) : shifted(block.end, edit);
        if (std::find(after.begin(), after.end(), expected) == after.end())
            return "block " + block.kind + " [" + std::to_string(block.begin) + ", " + std::to_string(block.end) +
                   ") did not survive the edit";
    }
    return {};
}

std::string faceFault(std::u16string_view writing, const std::vector<Glyph>& before, const std::vector<Glyph>& after,
                      const ExpectedEdit& edit)
{
    // Glyphs inside the replaced range have no counterpart in the new text and are skipped; the
    // others are looked up at their shifted position.
    for (std::uint64_t at = 0; at < before.size(); ++at) {
        if (at >= edit.range.begin && at < edit.range.end)
            continue;
        // A line break that the inserted text meets shows no face, and no face delimiter can stand next to
        // it: text pasted inside emphasis that spans a line break leaves the break outside.
        const bool seamBreak = writing[at] == u'\n' && (at == edit.range.end || at + 1 == edit.range.begin);
        if (seamBreak && edit.joinsOrSplits)
            continue;
        const std::uint64_t moved = shifted(at, edit);
        const std::optional<TMBSlice> autolink = before[at].autolink;
        // The edit must lie within the autolink, its two ends included, so typing directly before
        // or after an address also relaxes the link comparison.
        const bool addressFollows =
            autolink && autolink->begin <= edit.range.begin && edit.range.end <= autolink->end;
        // Inside an edited autolink a glyph links to its new text, or to nothing when that is no address.
        const std::uint32_t compared = addressFollows ? ~TMBFace::link : ~0u;
        // The bound test comes first because a moved offset may lie past the new glyphs. The other
        // inline faces are compared even where the link is excused.
        if (moved >= after.size() || (after[moved].faces & compared) != (before[at].faces & compared) ||
            (!addressFollows && after[moved].link != before[at].link))
            return "the glyph at " + std::to_string(at) + " changed its face or link";
    }
    return {};
}

std::string checkedOutcome(const TMBLoftraSession& original, TMBLoftraSession& edited,
                           const std::vector<ExpectedEdit>& allowed)
{
    const std::u16string_view oldWriting = original.visualMap()->text->view();
    const std::u16string_view newWriting = edited.visualMap()->text->view();
    // The first candidate that reproduces the page text wins, and its range and split flag steer
    // the later checks. Callers must therefore put the more specific edit first when two give the
    // same text.
    const auto match = std::find_if(allowed.begin(), allowed.end(), [&](const ExpectedEdit& edit) {
        return replaced(oldWriting, edit) == newWriting;
    });
    if (match == allowed.end())
        return "the page shows " + visible(newWriting);
    // Parsing the saved bytes anew shows whether the edited session's page agrees with what the
    // source really means. Later checks use this fresh parse.
    const TMBLoftraSession fresh{std::u16string(edited.buffer.text->view())};
    if (fresh.visualMap()->text->view() != newWriting || shapesOf(fresh) != shapesOf(edited))
        return "the file reads back differently from what the page shows";
    if (std::string fault = structureFault(shapesOf(original), shapesOf(fresh), *match); !fault.empty())
        return fault;
    if (std::string fault = faceFault(oldWriting, glyphsOf(original), glyphsOf(fresh), *match); !fault.empty())
        return fault;
    // Undo comes last because it changes the edited session, whose page the checks above read. It
    // must both succeed and restore the original source.
    if (!edited.undo() || edited.buffer.text->view() != original.buffer.text->view())
        return "undo did not restore the bytes";
    return {};
}

// The undo and redo callbacks keep a reference to the session, so it must outlive the controller
// that holds them.
TMBWritingInputCallbacks quietCallbacks(TMBLoftraSession& session)
{
    TMBWritingInputCallbacks callbacks;
    callbacks.present = [](const TMBLoftraSession&, std::optional<TMBSlice>) { return TMBPresentationInstall(); };
    callbacks.edited = [] {};
    callbacks.undo = [&session] { session.undo(); };
    callbacks.redo = [&session] { session.redo(); };
    return callbacks;
}

SweepAttempt attempt(const TMBLoftraSession& original, std::uint64_t caret, SweepKey key)
{
    SweepAttempt result{.key = key, .blockKind = blockKindAt(original, caret), .caret = caret, .refusal = {}, .fault = {}};
    const std::u16string_view writing = original.visualMap()->text->view();
    // Work on a copy, so that no key press affects the next attempt and the original stays
    // available for comparison.
    TMBLoftraSession session = original;
    TMBWritingInputController controller(&session, quietCallbacks(session));
    controller.selectVisualSet(TMBPageSelection(caret, caret));
    const TMBSlice at{caret, caret};
    std::vector<ExpectedEdit> allowed;
    std::function<void()> press;
    switch (key) {
    case SweepKey::letter:
        allowed = {{at, u"x"}};
        press = [&] { controller.insertTyping(u"x", std::nullopt); };
        break;
    case SweepKey::returnKey:
        // A split shows a new line feed; a split at a line break inside a paragraph turns that line
        // break into the paragraph break; leaving a container shows no change.
        if (caret < writing.size() && writing[caret] == u'\n')
            allowed.push_back({{caret, caret + 1}, u"\n", true});
        // For ab, a line break and cd, with the caret at 2 or 3, replacing the break by itself
        // leaves the text unchanged. These candidates precede the empty insertion, which gives the
        // same text, so the break's own glyph is exempt from the face comparison.
        if (caret > 0 && writing[caret - 1] == u'\n')
            allowed.push_back({{caret - 1, caret}, u"\n", true});
        allowed.push_back({at, u"\n", true});
        allowed.push_back({at, u"", true});
        press = [&] { controller.insertTypingParagraph(); };
        break;
    case SweepKey::backspace:
    case SweepKey::deleteKey: {
        const TMBCaretCommand command =
            key == SweepKey::backspace ? TMBCaretCommand::deleteBackward : TMBCaretCommand::deleteForward;
        const std::vector<std::uint64_t> stops = TMBCaretStops(writing, caret);
        const TMBCaretPlan plan =
            TMBCaretCommandPlanner::plan(writing, session.visualSelectionSet(), stops, command);
        // With no deletion planned there is nothing to press, and the attempt returns with neither
        // refusal nor fault.
        if (plan.kind != TMBCaretPlanKind::deletion)
            return result;
        // A deleted line feed means that two lines are joined, so blocks the edit touches are
        // allowed to merge.
        const bool join = writing.substr(plan.deletion.begin, plan.deletion.end - plan.deletion.begin)
                              .find_first_of(u"\n") != std::u16string_view::npos;
        // A line's whole text deleted leaves an empty line on the page; where no paragraph can start with
        // it, it becomes an empty paragraph of its own, which the page shows.
        const bool emptiesLine = (plan.deletion.begin == 0 || writing[plan.deletion.begin - 1] == u'\n') &&
                                 (plan.deletion.end == writing.size() || writing[plan.deletion.end] == u'\n');
        // The second candidate accepts an edit that alters the source but leaves the page text as
        // it was.
        allowed = {{plan.deletion, u"", join || emptiesLine}, {at, u"", true}};
        // The command and stops are captured by value because they belong to this case's scope and
        // press runs after it ends. The other captures outlive the call.
        press = [&, command, stops] { controller.command(command, stops); };
        break;
    }
    case SweepKey::paste:
        // Pasted text is expected as the page shows it, without the fragment's markup, and its
        // line break splits blocks on purpose.
        allowed = {{at, std::u16string(sweepFragmentText), true}};
        press = [&] {
            controller.applyEngineEdit([&](TMBLoftraSession& candidate) {
                candidate.pasteVisualFragment(TMBPageSelection(caret, caret), sweepFragment);
            });
        };
        break;
    }
    // The press happens here, after the expected edits have been worked out from the untouched
    // page.
    const Refusal refusal = refusalOf(press);
    if (refusal.kind != Refusal::Kind::none) {
        result.refusal = refusal.message;
        return result;
    }
    if (session.buffer.text->view() == original.buffer.text->view()) {
        // Backspace and Delete may only move the caret where the block beyond cannot take the text.
        const bool deleting = key == SweepKey::backspace || key == SweepKey::deleteKey;
        // For a letter, Return or paste, unchanged source without a refusal is a fault.
        if (!deleting)
            result.fault = "nothing happened";
        return result;
    }
    result.fault = checkedOutcome(original, session, allowed);
    return result;
}

} // namespace

std::string_view sweepKeyName(SweepKey key)
{
    switch (key) {
    case SweepKey::letter: return "letter";
    case SweepKey::returnKey: return "Return";
    case SweepKey::backspace: return "Backspace";
    case SweepKey::deleteKey: return "Delete";
    case SweepKey::paste: return "paste";
    }
    return "";
}

std::vector<SweepAttempt> sweepEveryCaret(std::u16string_view document)
{
    const TMBLoftraSession original{std::u16string(document)};
    std::vector<SweepAttempt> attempts;
    // The result holds one attempt per key for each stop, grouped by caret in the order of the
    // stops.
    for (const std::uint64_t caret : TMBComposedStops(original.visualMap()->text->view()))
        for (const SweepKey key : sweepKeys)
            attempts.push_back(attempt(original, caret, key));
    return attempts;
}

std::map<std::string, SweepCount> sweepCounts(const std::vector<SweepAttempt>& attempts)
{
    std::map<std::string, SweepCount> counts;
    for (const SweepAttempt& attempt : attempts) {
        // A missing entry is created with zero counts. The map sorts by this text, so results are
        // grouped by key name and then by block kind.
        SweepCount& count = counts[std::string(sweepKeyName(attempt.key)) + " / " + attempt.blockKind];
        ++count.attempts;
        count.refusals += attempt.refusal.empty() ? 0 : 1;
        count.faults += attempt.fault.empty() ? 0 : 1;
    }
    return counts;
}

} // namespace TMB::Testing
