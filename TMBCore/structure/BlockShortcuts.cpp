// Typed block Markdown: "- ", "1. ", "> ", "[ ] " or three backticks and Return at the start of a
// one-line paragraph, and a run of "#" for a heading. The literal characters typed so far become the list,
// quote, task, code block or heading they denote: a probe parse of the typed text alone says which, and
// the structural operations build it on a candidate that is proven and committed as one revision.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {
namespace {

using namespace detail;

// What a typed block prefix denotes, read from a probe parse of the prefix followed by a letter.
struct BlockShortcut {
    TMBBlockContainer container = TMBBlockContainer::none; // none for a code block
    bool checked = false;
    std::u16string info{}; // a code block's decoded information string
};

bool isTaskForm(std::u16string_view text)
{
    return text == u"[ ] " || text == u"[x] " || text == u"[X] ";
}

std::optional<BlockShortcut> probedShortcut(std::u16string_view text)
{
    const std::u16string probeText = (isTaskForm(text) ? u"- " : u"") + std::u16string(text) + u"x";
    const TMBLoftraSession probe(probeText);
    const TMBBlock& root = rootOf(probe);
    if (root.children.size() != 1)
        return std::nullopt;
    const TMBBlock& block = root.children.front();
    if (text.back() == u'\n') {
        if (block.kind != TMBBlockKind::fencedCode || block.text.view().find(u'`') != std::u16string::npos)
            return std::nullopt;
        return BlockShortcut{.info = block.text};
    }
    if (*mapOf(probe).text != u"x")
        return std::nullopt;
    if (block.kind == TMBBlockKind::list && block.children.size() == 1) {
        const TMBBlock& item = block.children.front();
        if (item.kind != TMBBlockKind::listItem || item.children.size() != 1 ||
            item.children.front().kind != TMBBlockKind::paragraph)
            return std::nullopt;
        if (item.task)
            return BlockShortcut{.container = TMBBlockContainer::taskList, .checked = item.checked};
        return BlockShortcut{.container =
                                 block.ordered ? TMBBlockContainer::orderedList : TMBBlockContainer::bulletList};
    }
    if (block.kind == TMBBlockKind::blockQuote && block.children.size() == 1 &&
        block.children.front().kind == TMBBlockKind::paragraph)
        return BlockShortcut{.container = TMBBlockContainer::quote};
    return std::nullopt;
}

// The one top-level block of `kind` that holds the candidate's source caret (its begin before it, or at it
// when `beginIncluded`).
const TMBBlock* topLevelAtCaret(const TMBLoftraSession& candidate, TMBBlockKind kind, bool beginIncluded)
{
    const std::uint64_t caret = candidate.buffer.selection.active.caret;
    const TMBBlock* found = nullptr;
    for (const TMBBlock& block : rootOf(candidate).children) {
        const bool holds =
            (beginIncluded ? block.source.begin <= caret : block.source.begin < caret) && caret <= block.source.end;
        if (block.kind != kind || !holds)
            continue;
        if (found)
            return nullptr;
        found = &block;
    }
    return found;
}

bool startsOneLineParagraph(const std::optional<WritingLeaf>& leaf, TMBSlice range)
{
    return leaf && leaf->block->kind == TMBBlockKind::paragraph && leaf->block->lines.size() == 1 &&
           leaf->visual.begin == range.begin;
}

void placeCaret(TMBLoftraSession& candidate, std::uint64_t caret)
{
    TMBSelectionSet moved;
    moved.active = {caret, caret};
    candidate.selectSourceSet(moved);
}

// Turns the candidate's paragraph, its literal prefix already removed, into a code block; false where
// the typed fence cannot be written as it was typed.
bool makeCodeBlock(TMBLoftraSession& candidate, const BlockShortcut& shortcut)
{
    if (!candidate.insertCodeBlock(candidate.visualSelectionSet()))
        return false;
    if (shortcut.info.empty())
        return true;
    const TMBBlock* code = topLevelAtCaret(candidate, TMBBlockKind::fencedCode, false);
    if (!code || !code->text.empty())
        return false;
    const std::u16string_view source = sourceOf(candidate);
    const std::uint64_t fenceEnd = code->source.begin + 3;
    if (fenceEnd >= source.size() || source.substr(code->source.begin, 3) != u"```" || !isLineBreak(source[fenceEnd]))
        return false;
    // The decoded information string, written so that it reads back as exactly what was typed.
    const std::u16string info = fenceInfo(shortcut.info);
    const std::u16string writing(mapOf(candidate).text->view());
    const std::uint64_t caret = candidate.buffer.selection.active.caret;
    candidate.replaceSource({fenceEnd, fenceEnd}, info);
    placeCaret(candidate, caret + info.size());
    const TMBBlock* written = topLevelAtCaret(candidate, TMBBlockKind::fencedCode, false);
    return written && written->text == shortcut.info && *mapOf(candidate).text == writing;
}

// Puts the candidate's paragraph, its literal prefix already removed, into the container; an ordered
// item keeps the number and delimiter as typed, a checked task is checked.
bool makeContainer(TMBLoftraSession& candidate, const BlockShortcut& shortcut, std::u16string_view text)
{
    candidate.setBlockContainer(candidate.visualSelectionSet(), shortcut.container);
    const bool ordered = shortcut.container == TMBBlockContainer::orderedList;
    const bool checkedTask = shortcut.container == TMBBlockContainer::taskList && shortcut.checked;
    if (!ordered && !checkedTask)
        return true;
    const TMBBlock* list = topLevelAtCaret(candidate, TMBBlockKind::list, true);
    if (!list || list->children.size() != 1)
        return false;
    if (checkedTask) {
        candidate.setTaskChecked(list->children.front().source, TMBTaskState::checked, candidate.visualSelectionSet());
        return true;
    }
    const std::u16string_view source = sourceOf(candidate);
    if (text.size() < 3 || source.substr(list->source.begin, 3) != u"1. ")
        return false;
    const std::uint64_t caret = candidate.buffer.selection.active.caret;
    candidate.replaceSource({list->source.begin, list->source.begin + 3}, std::u16string(text));
    placeCaret(candidate, caret + text.size() - 3);
    return true;
}

bool typedBlockShortcut(TMBLoftraSession& session, TMBSlice range, std::u16string_view text)
{
    const TMBVisualMap& map = mapOf(session);
    if (range.begin >= range.end || range.end > map.text->size() || text.size() != range.end - range.begin + 1 ||
        (text.back() != u'\n' && text.back() != u' ') ||
        text.substr(0, text.size() - 1) != map.text->view().substr(range.begin, range.end - range.begin))
        return false;
    const TMBSelectionSet shown = session.visualSelectionSet();
    if (!shown.spans.empty() || shown.active.anchor != range.end || shown.active.caret != range.end)
        return false;
    const std::optional<WritingLeaf> leaf = writingLeaf(session, range);
    if (!startsOneLineParagraph(leaf, range))
        return false;
    const bool formatted = std::any_of(map.runs.begin(), map.runs.end(), [range](const TMBVisualRun& run) {
        return run.visual.begin < range.end && range.begin < run.visual.end &&
               (run.faces != 0 || run.image() || run.formula());
    });
    if (formatted || text.front() == u' ' || text.front() == u'\t' || holdsLineBreak(text.substr(0, text.size() - 1)))
        return false;
    TMBInkBuffer::checkReplacement({0, 0}, std::u16string(text), u"");

    const std::optional<BlockShortcut> shortcut = probedShortcut(text);
    if (!shortcut)
        return false;
    const bool codeBlock = text.back() == u'\n';
    if (codeBlock && range.end != leaf->visual.end)
        return false;
    const std::vector<const TMBBlock*> path = writingPath(session, leaf->block);
    if (isTaskForm(text)) {
        if (path.size() != 4 || path[1]->kind != TMBBlockKind::list || path[1]->ordered ||
            path[1]->children.size() != 1 || path[2]->task)
            return false;
    } else if (path.size() != 2) {
        return false;
    }

    TMBLoftraSession candidate = session;
    candidate.replaceVisual(range, u"");
    const bool made = codeBlock ? makeCodeBlock(candidate, *shortcut) : makeContainer(candidate, *shortcut, text);
    if (!made)
        return false;
    if (!codeBlock) {
        std::u16string expected(map.text->view());
        expected.erase(range.begin, range.end - range.begin);
        if (*mapOf(candidate).text != expected)
            return false;
    }
    const TMBSelectionSet after = candidate.visualSelectionSet();
    if (!after.spans.empty() || after.active.anchor != range.begin || after.active.caret != range.begin)
        return false;
    session.commitSelectionCandidate(candidate, session.buffer.selection, candidate.buffer.selection);
    return true;
}

} // namespace

bool TMBLoftraSession::typeBlockShortcut(TMBSlice range, std::u16string_view text)
{
    // Every refusal of the operations it runs means only that the typed text stays literal.
    const TMBLoftraSession saved = *this;
    try {
        return typedBlockShortcut(*this, range, text);
    } catch (const std::invalid_argument&) {
        *this = saved;
        return false;
    } catch (const std::out_of_range&) {
        *this = saved;
        return false;
    } catch (...) {
        *this = saved;
        throw;
    }
}

bool TMBLoftraSession::typeHeadingShortcut(TMBSlice range, int level)
{
    const TMBVisualMap& map = mapOf(*this);
    if (level < 1 || level > 6 || range.end < range.begin || range.end - range.begin != std::uint64_t(level) ||
        range.end > map.text->size())
        return false;
    const std::u16string_view typed = map.text->view().substr(range.begin, range.end - range.begin);
    if (typed.find_first_not_of(u'#') != std::u16string_view::npos)
        return false;
    if (!startsOneLineParagraph(writingLeaf(*this, range), range) ||
        std::any_of(map.runs.begin(), map.runs.end(), [range](const TMBVisualRun& run) {
            return run.visual.begin < range.end && range.begin < run.visual.end && (run.faces & TMBFace::code);
        }))
        return false;
    TMBLoftraSession candidate = *this;
    candidate.replaceVisual(range, u"");
    candidate.setBlockStyle(candidate.visualSelectionSet(), level);
    commitSelectionCandidate(candidate, buffer.selection, candidate.buffer.selection);
    return true;
}

} // namespace TMB::Loftra
