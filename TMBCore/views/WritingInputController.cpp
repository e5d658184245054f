// The writing input controller: literal and typed insertion, typed Markdown shortcuts, composition,
// caret commands, selection changes, engine edits and history, all on the verified road described in
// TMBWritingInputController.h. Nothing is caught here; every refusal reaches the page, which reports it.

#include "TMBCore/views/TMBWritingInputController.h"

#include "TMBCore/markdown/TMBInlineWeaver.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/session/TMBPieceText.h"
#include "TMBCore/views/TMBBlockEdgeKeys.h"
#include "TMBCore/views/TMBPageEditOperations.h"

#include <stdexcept>
#include <utility>

namespace TMB::Loftra {

namespace {

// An edit runs on a copy of the live session, is shown to the page through callbacks.present, and
// replaces the live session only if that session did not change meanwhile. Marked text is kept
// beside the session as a draft, so the live text stays untouched until insert commits it or
// cancel drops it. Typed markup is remembered in typingMarkup from its first character, so that a
// space, a closing delimiter or a line feed can turn it into formatting. Draft and markup both
// carry a snapshot of the session they were made from and are checked against it before they are
// relied on.
constexpr std::u16string_view blockTriggers = u"#>-+0123456789";
// These start tracking anywhere in a line, whereas blockTriggers do so only at its start. The star
// is here and not among the block triggers, so insertTyping handles "* " as a separate case.
constexpr std::u16string_view inlineTriggers = u"*_~`=[";
// Typing one of these makes insertTyping test whether the tracked markup is now a whole inline.
// The parenthesis ends a link that began with a bracket.
constexpr std::u16string_view closingCharacters = u"*_~`=)";
constexpr std::size_t longestHeadingMarkup = 7; // six number signs and the space
// How far past the caret Right looks for the end of the inline the caret ends: closing delimiters, or a
// link's "](destination)".
constexpr std::uint64_t longestClosing = 256;

// The view borrows the session's text, so it must not be used after the session or its visual map
// is replaced.
std::u16string_view visualText(const TMBLoftraSession& session)
{
    return session.visualMap()->text->view();
}

// The writing text in its pieces, for reading a few units without joining the whole.
const TMBPieceText& visualPieces(const TMBLoftraSession& session)
{
    return *session.visualMap()->text;
}

// Whether [b, e) lies in the text and cuts no surrogate pair apart.
void checkRange(std::u16string_view text, TMBSlice slice)
{
    // The order matters: the boundary tests run only once both ends are known to lie in the text.
    // An empty range and an end equal to the text's size both pass.
    if (slice.begin > slice.end || slice.end > text.size() || !TMBScalarBoundary(text, slice.begin) ||
        !TMBScalarBoundary(text, slice.end)) {
        throw std::invalid_argument("Input range splits a scalar or exceeds its text");
    }
}

// The same for a text in pieces, reading only the units around the range's ends.
void checkRange(const TMBPieceText& text, TMBSlice slice)
{
    if (slice.begin > slice.end || slice.end > text.size() || !TMBScalarBoundary(text, slice.begin) ||
        !TMBScalarBoundary(text, slice.end)) {
        throw std::invalid_argument("Input range splits a scalar or exceeds its text");
    }
}

// The pointer test spares comparing contents in the usual case where nothing changed. Equal
// contents in different storage still count as the same text, and a null pointer matches nothing.
bool sameText(const std::shared_ptr<const TMBPieceText>& a, const TMBPieceText& b)
{
    return a && (a.get() == &b || *a == b);
}

// What the commit check compares: the live session before the change.
struct LiveState {
    // The revision alone is not enough, because a selection can change without a new revision, as
    // insert and showSelectionOf both show.
    std::uint64_t revision;
    // Shared ownership keeps the old text alive, so its address cannot be reused by a new text and
    // match by accident.
    std::shared_ptr<const TMBPieceText> source;
    TMBSelectionSet sourceSelection;
    TMBSelectionSet visualSelection;
    TMBWritingMode mode;

    static LiveState of(const TMBLoftraSession& session)
    {
        return {session.buffer.revision, session.buffer.text, session.buffer.selection, session.visualSelectionSet(),
                session.mode};
    }

    bool matches(const TMBLoftraSession& session) const
    {
        return session.buffer.revision == revision && sameText(source, *session.buffer.text) &&
               session.buffer.selection == sourceSelection && session.visualSelectionSet() == visualSelection &&
               session.mode == mode;
    }
};

bool isOneOf(std::u16string_view set, const std::u16string& text)
{
    // Exactly one UTF-16 unit is required, so a surrogate pair or a longer run put in at once does
    // not count as a typed delimiter.
    return text.size() == 1 && set.find(text.front()) != std::u16string_view::npos;
}

bool hasLineBreakOrBackslash(const std::u16string& text)
{
    return text.find_first_of(u"\n\r\\") != std::u16string::npos;
}

// Whether typed markup weaves to exactly one inline with content over the whole markup.
bool weavesToOneInline(const std::u16string& markup)
{
    // With no references given, a reference link has no definition to resolve to here; a link has
    // to carry its own destination.
    static const std::map<std::u16string, TMBReference> noReferences;
    const std::vector<TMBInline> nodes =
        TMBInlineWeaver().weave(markup, {.begin = 0, .end = markup.size()}, noReferences, TMBDialect::writing);
    if (nodes.size() != 1) {
        return false;
    }
    const TMBInline& node = nodes.front();
    const bool shortcutKind = node.kind == TMBInlineKind::emphasis || node.kind == TMBInlineKind::strong ||
                              node.kind == TMBInlineKind::strikethrough || node.kind == TMBInlineKind::codeSpan ||
                              node.kind == TMBInlineKind::link || node.kind == TMBInlineKind::highlight;
    // The node must span the markup from end to end. While "**a**" is being typed, "**a*" reads in
    // standard Markdown as a literal star followed by emphasis, so it is not converted one
    // character early. The content test keeps bare delimiters from becoming an empty inline.
    return shortcutKind && node.source.begin == 0 && node.source.end == markup.size() &&
           node.content.begin != node.content.end;
}

} // namespace

TMBWritingInputController::TMBWritingInputController(TMBLoftraSession* live, TMBWritingInputCallbacks given)
    : session(live), callbacks(std::move(given))
{
    // The published callback may be absent and is tested before each call. The session is held as
    // a raw pointer, so it has to outlive its use here.
    if (!session || !callbacks.present || !callbacks.edited || !callbacks.undo || !callbacks.redo) {
        throw std::invalid_argument("Input controller requires an owner and presentation/history callbacks");
    }
}

std::optional<TMBSlice> TMBWritingInputController::markedRange() const
{
    if (!draft) {
        return std::nullopt;
    }
    // This range is in displayed offsets, while draft->end is in live offsets. A draft over live 5
    // to 8 with two marked units gives 5 to 7.
    return TMBSlice{.begin = draft->begin, .end = draft->begin + draft->markedText.size()};
}

TMBSelectionSet TMBWritingInputController::displayedSelection() const
{
    if (!draft) {
        return session->visualSelectionSet();
    }
    // The draft's selection is counted from the start of the marked text, so it is shifted by the
    // draft's beginning.
    return TMBPageSelection(draft->begin + draft->selectedBegin, draft->begin + draft->selectedEnd);
}

std::u16string TMBWritingInputController::displayedText() const
{
    std::u16string text(visualText(*session));
    if (draft) {
        // The draft's offsets index the live text as it was when marking began, so they are
        // checked before they are used to cut it.
        checkOrigin();
        text.replace(draft->begin, draft->end - draft->begin, draft->markedText);
    }
    return text;
}

std::uint64_t TMBWritingInputController::displayedLength() const
{
    const std::uint64_t live = visualPieces(*session).size();
    if (!draft) {
        return live;
    }
    checkOrigin();
    // With 20 live units, a draft over 5 to 8 and two marked units, the result is 20 - 3 + 2 = 19.
    return live - (draft->end - draft->begin) + draft->markedText.size();
}

std::u16string TMBWritingInputController::displayedSlice(std::uint64_t begin, std::uint64_t end) const
{
    // Both ends are clamped, so a request past the text gives a shorter or empty string rather
    // than an exception. With a draft, displayedLength also runs checkOrigin, which the cuts at
    // the draft's offsets below depend on.
    end = std::min(end, displayedLength());
    begin = std::min(begin, end);
    if (!draft) {
        // The slice may point into scratch, so it is copied into the returned string before
        // scratch goes out of scope.
        std::u16string scratch;
        return std::u16string(visualPieces(*session).slice(begin, end, scratch));
    }
    const std::u16string_view live = visualText(*session);
    // The displayed text is the live text before the draft, the marked text, then the live text after it.
    const std::u16string_view marked = draft->markedText;
    const std::u16string_view pieces[] = {live.substr(0, draft->begin), marked, live.substr(draft->end)};
    std::u16string slice;
    slice.reserve(end - begin);
    std::uint64_t pieceStart = 0;
    // Each piece adds its overlap with the request. For live "abcdef", a draft over 2 to 4 and
    // marked "XYZ", the displayed text is "abXYZef"; asking for 1 to 6 takes "b", "XYZ" and "e".
    for (const std::u16string_view piece : pieces) {
        const std::uint64_t pieceEnd = pieceStart + piece.size();
        if (begin < pieceEnd && pieceStart < end) {
            const std::uint64_t from = std::max(begin, pieceStart) - pieceStart;
            const std::uint64_t to = std::min(end, pieceEnd) - pieceStart;
            slice.append(piece.substr(from, to - from));
        }
        pieceStart = pieceEnd;
    }
    return slice;
}

void TMBWritingInputController::checkOrigin() const
{
    if (!draft) {
        return;
    }
    // A change in any of these would leave the draft's offsets pointing at other text, so
    // composition refuses to go on instead of replacing the wrong range.
    const bool same = sameText(draft->originSource, *session->buffer.text) &&
                      session->buffer.revision == draft->originRevision && session->mode == draft->originMode &&
                      session->buffer.selection == draft->originSourceSelection &&
                      session->visualSelectionSet() == draft->originVisualSelection;
    if (!same) {
        throw std::invalid_argument("Marked input origin changed");
    }
}

// Gives the live range an insertion replaces. During composition the caller names the marked range
// in displayed offsets, but the result is the live range the draft stands for, so new marked text
// replaces the original text and not the earlier marked text.
TMBSlice TMBWritingInputController::target(std::optional<TMBSlice> replacement) const
{
    if (draft) {
        checkOrigin();
        if (replacement && *replacement != *markedRange()) {
            throw std::invalid_argument("Partial marked replacement is not supported by this controller");
        }
        return {.begin = draft->begin, .end = draft->end};
    }
    if (replacement) {
        return *replacement;
    }
    const TMBSelectionSet selection = session->visualSelectionSet();
    if (selection.spans.empty()) {
        return {.begin = selection.active.caret, .end = selection.active.caret};
    }
    if (selection.spans.size() > 1) {
        throw std::invalid_argument("Input target requires one contiguous selection");
    }
    return selection.spans.front();
}

std::unique_ptr<TMBLoftraSession> TMBWritingInputController::preview(TMBSlice slice, const std::u16string& text) const
{
    checkRange(visualPieces(*session), slice);
    auto candidate = std::make_unique<TMBLoftraSession>(*session);
    const TMBSelectionSet selection = session->visualSelectionSet();
    // An explicit replacement counts as a bare caret too if it is empty and lies exactly at the
    // caret.
    const bool atBareCaret =
        slice.begin == slice.end && selection.spans.empty() && slice.begin == selection.active.caret;
    // Inside and just outside a closing delimiter are the same visual offset, so replaceVisual,
    // given only that offset, is not told which side is meant. The live session knows, and this
    // path keeps the text outside the inline.
    if (text.find_first_of(u"\n\r") == std::u16string::npos && atBareCaret &&
        TMBPageEdits().caretAfterInlineDelimiter(*session)) {
        TMBPageEdits().insertAfterInlineDelimiter(*candidate, text);
    } else {
        candidate->replaceVisual(slice, text);
    }
    // The page shows exactly the live text with the slice replaced, or the edit is refused. The two texts
    // share the pieces around the slice, which compare without being read.
    const TMBPieceText& before = *session->visualMap()->text;
    const TMBPieceText& after = *candidate->visualMap()->text;
    const std::size_t removed = slice.end - slice.begin;
    const std::size_t kept = before.size() - slice.end;
    std::u16string written;
    // The size is tested first, so the later slice stays in range. Replacing 4 to 7 of "one two"
    // with "2" must give five units, a common prefix of at least 4, "2" at offset 4 and an
    // unchanged tail of length 0.
    const bool literal = after.size() == before.size() - removed + text.size() &&
                         before.commonPrefix(after) >= slice.begin &&
                         after.slice(slice.begin, slice.begin + text.size(), written) == text &&
                         before.commonSuffix(after, kept) == kept;
    if (!literal) {
        throw std::invalid_argument("Input preview changed the displayed literal");
    }
    return candidate;
}

// Returns whether the revision moved, so false can also mean a selection change or an operation
// that did nothing. If present throws or the live session changed meanwhile, the session and the
// draft are left as they were.
bool TMBWritingInputController::commit(std::unique_ptr<TMBLoftraSession> candidate)
{
    // Taken before present, because that call runs page code which could itself change the live
    // session.
    const LiveState before = LiveState::of(*session);
    TMBPresentationInstall install = callbacks.present(*candidate, std::nullopt);
    if (!before.matches(*session)) {
        throw std::invalid_argument("Input origin changed during preparation");
    }
    *session = std::move(*candidate);
    // The draft goes before install and the callbacks run, so that they see a controller that is
    // no longer composing, over the new session.
    draft.reset();
    if (install) {
        install();
    }
    const bool moved = session->buffer.revision != before.revision;
    if (moved) {
        callbacks.edited();
    }
    if (callbacks.published) {
        callbacks.published();
    }
    return moved;
}

bool TMBWritingInputController::insert(const std::u16string& text, std::optional<TMBSlice> replacement)
{
    typingMarkup.reset();
    // A selection of several spans has no single target range, so it goes to the page edits and
    // skips preview's literal check. An open draft or an explicit replacement takes precedence
    // over it.
    if (!draft && !replacement) {
        const TMBSelectionSet selection = session->visualSelectionSet();
        if (selection.spans.size() >= 2) {
            return applyEngineEdit([&selection, &text](TMBLoftraSession& candidate) {
                TMBPageEdits().replaceVisualSelectionSet(candidate, selection, text);
            });
        }
    }
    const TMBSlice slice = target(replacement);
    std::unique_ptr<TMBLoftraSession> candidate = preview(slice, text);
    const std::uint64_t caret = slice.begin + text.size();
    const TMBSelectionSet after = TMBPageSelection(caret, caret);
    // An unchanged revision means there is no edit to attach the caret to, so it is simply
    // selected; otherwise the caret is recorded with the revision the edit made.
    if (candidate->buffer.revision == session->buffer.revision) {
        candidate->selectVisualSet(after);
    } else {
        candidate->finalizeVisualSelectionSet(candidate->buffer.revision, after);
    }
    return commit(std::move(candidate));
}

// Unlike preview, this does not demand literal text, since shortcuts and block commands
// restructure it. An operation that changes nothing is still presented and published; callers that
// need to know whether it took effect set their own flag inside it.
bool TMBWritingInputController::applyEngineEdit(const std::function<void(TMBLoftraSession&)>& operation)
{
    typingMarkup.reset();
    if (draft) {
        throw std::invalid_argument("Finish composing before this command");
    }
    if (!operation) {
        throw std::invalid_argument("Engine operation absent");
    }
    auto candidate = std::make_unique<TMBLoftraSession>(*session);
    operation(*candidate);
    return commit(std::move(candidate));
}

bool TMBWritingInputController::markupValid(const TypingMarkup& markup) const
{
    // The text handle itself is compared here, not the contents as in checkOrigin; a mismatch only
    // ends the tracking and refuses no edit.
    return markup.sourceText == session->buffer.text && markup.revision == session->buffer.revision &&
           markup.mode == session->mode && markup.sourceSelection == session->buffer.selection &&
           session->visualSelectionSet().active.caret == markup.caret;
}

// Call this after the session has reached its new state. It renews the snapshot only; start, caret
// and text are the caller's to set.
void TMBWritingInputController::refreshMarkup(TypingMarkup& markup) const
{
    markup.sourceText = session->buffer.text;
    markup.sourceSelection = session->buffer.selection;
    markup.revision = session->buffer.revision;
    markup.mode = session->mode;
}

bool TMBWritingInputController::insertTyping(const std::u16string& text, std::optional<TMBSlice> replacement)
{
    const TMBSelectionSet selection = session->visualSelectionSet();
    if (draft || replacement || !selection.spans.empty() || text.empty() || hasLineBreakOrBackslash(text)) {
        return insert(text, replacement);
    }
    const std::uint64_t caret = selection.active.caret;
    // Moved into a local because insert and applyEngineEdit both clear the member. If one of them
    // throws, no stale markup stays behind.
    std::optional<TypingMarkup> markup = std::exchange(typingMarkup, std::nullopt);
    if (markup && !markupValid(*markup)) {
        markup.reset();
    }
    if (!markup && text.size() == 1) {
        const TMBPieceText& shown = visualPieces(*session);
        const char16_t typed = text.front();
        // The start of the text counts as following a line feed, so block markup can begin there.
        const char16_t previous = caret > 0 ? shown[caret - 1] : u'\n';
        const bool block = blockTriggers.find(typed) != std::u16string_view::npos;
        const bool trigger = block || inlineTriggers.find(typed) != std::u16string_view::npos;
        // Block markup must open its line, "![" begins an image rather than a link, and a
        // backslash escapes whatever follows it.
        const bool declined =
            (block && previous != u'\n') || (typed == u'[' && previous == u'!') || (caret > 0 && previous == u'\\');
        if (trigger && !declined) {
            markup = TypingMarkup{};
            markup->start = caret;
            markup->caret = caret;
            refreshMarkup(*markup);
        }
    }
    if (markup) {
        // The new character joins the remembered text before it is in the document. With "##"
        // typed from offset 10, a space makes the text "## " while the typed range is still 10 to
        // 12; the shortcut receives both.
        markup->text += text;
        const TMBSlice typed{.begin = markup->start, .end = markup->caret};
        const std::u16string& markupText = markup->text;
        if (text == u" ") {
            const std::size_t length = markupText.size();
            // The only unit that is not a number sign must be the final space. "## " has length 3
            // and its first other unit at index 2, so the level is 2; seven signs and a space have
            // length 8 and are left alone.
            const bool headingMarks = markupText.front() == u'#' && length >= 2 && length <= longestHeadingMarkup &&
                                      markupText.find_first_not_of(u'#') == length - 1;
            if (headingMarks) {
                bool applied = false;
                applyEngineEdit([&](TMBLoftraSession& candidate) {
                    applied = TMBPageEdits().typeHeadingShortcut(candidate, typed, static_cast<int>(length - 1));
                });
                if (applied) {
                    return true;
                }
            }
            bool applied = false;
            const std::u16string withSpace = markupText;
            applyEngineEdit([&](TMBLoftraSession& candidate) {
                applied = TMBPageEdits().typeBlockShortcut(candidate, typed, withSpace);
            });
            if (applied) {
                return true;
            }
            // After a declined space, block markup cannot complete any more, and a star or
            // underscore directly followed by a space cannot open emphasis. Other inline markup,
            // such as "*a ", stays tracked because its closing delimiter may still come.
            if (blockTriggers.find(withSpace.front()) != std::u16string_view::npos ||
                (withSpace.size() == 2 && (withSpace.front() == u'*' || withSpace.front() == u'_'))) {
                markup.reset();
            }
        } else if (isOneOf(closingCharacters, text) && weavesToOneInline(markupText)) {
            bool applied = false;
            const std::u16string typedMarkup = markupText;
            applyEngineEdit([&](TMBLoftraSession& candidate) {
                applied = TMBPageEdits().typeInlineShortcut(candidate, typed, typedMarkup);
            });
            if (applied) {
                return true;
            }
        }
    }
    // applyEngineEdit above dropped the controller's markup; the local one is what is carried on.
    if (!insert(text, std::nullopt)) {
        return false;
    }
    if (markup) {
        // Keeps the rule that the remembered text is exactly what stands from start to caret,
        // which the next keystroke builds on.
        markup->caret = session->visualSelectionSet().active.caret;
        refreshMarkup(*markup);
        typingMarkup = std::move(markup);
    }
    return true;
}

bool TMBWritingInputController::insertTypingParagraph()
{
    std::optional<TypingMarkup> markup = std::exchange(typingMarkup, std::nullopt);
    if (!draft && session->visualSelectionSet().spans.empty() && markup && markupValid(*markup)) {
        bool applied = false;
        const TMBSlice typed{.begin = markup->start, .end = markup->caret};
        // The line feed is handed to the shortcut as part of the markup but is not in the
        // document; if the shortcut declines, an ordinary paragraph break follows.
        const std::u16string withLineFeed = markup->text + u"\n";
        applyEngineEdit([&](TMBLoftraSession& candidate) {
            applied = TMBPageEdits().typeBlockShortcut(candidate, typed, withLineFeed);
        });
        if (applied) {
            return true;
        }
    }
    return applyEngineEdit([](TMBLoftraSession& candidate) {
        const TMBSelectionSet selection = candidate.visualSelectionSet();
        if (selection.spans.size() >= 2) {
            TMBPageEdits().replaceVisualSelectionSet(candidate, selection, u"\n");
            return;
        }
        const TMBSlice range = selection.spans.empty()
                                   ? TMBSlice{.begin = selection.active.caret, .end = selection.active.caret}
                                   : selection.spans.front();
        TMBPageEdits().insertParagraph(candidate, range);
    });
}

void TMBWritingInputController::mark(const std::u16string& text, TMBSlice selected, std::optional<TMBSlice> replacement)
{
    typingMarkup.reset();
    // The selection is relative to the marked text, so it is checked against that text and not the
    // session's.
    checkRange(text, selected);
    const TMBSlice slice = target(replacement);
    std::unique_ptr<TMBLoftraSession> candidate = preview(slice, text);
    candidate->selectVisualSet(TMBPageSelection(slice.begin + selected.begin, slice.begin + selected.end));
    TMBPresentationInstall install =
        callbacks.present(*candidate, TMBSlice{.begin = slice.begin, .end = slice.begin + text.size()});
    // Set only after present has returned, so a refusal there leaves the earlier draft in place.
    // Begin and end are live offsets and the selection offsets count within the marked text; the
    // live session itself is not edited.
    draft = Draft{.begin = slice.begin,
                  .end = slice.end,
                  .selectedBegin = selected.begin,
                  .selectedEnd = selected.end,
                  .markedText = text,
                  .originSource = session->buffer.text,
                  .originSourceSelection = session->buffer.selection,
                  .originVisualSelection = session->visualSelectionSet(),
                  .originRevision = session->buffer.revision,
                  .originMode = session->mode};
    if (install) {
        install();
    }
    if (callbacks.published) {
        callbacks.published();
    }
}

bool TMBWritingInputController::unmark()
{
    if (!draft) {
        return false;
    }
    // Copied because insert takes its text by reference while commit destroys the draft that holds
    // it.
    const std::u16string text = draft->markedText;
    return insert(text, std::nullopt);
}

bool TMBWritingInputController::cancel()
{
    typingMarkup.reset();
    if (!draft) {
        return false;
    }
    checkOrigin();
    // The live text was not altered by marking, so showing it again is the whole of the
    // cancellation, and edited is not called. The draft is dropped only once this succeeds.
    TMBPresentationInstall install = callbacks.present(*session, std::nullopt);
    draft.reset();
    if (install) {
        install();
    }
    if (callbacks.published) {
        callbacks.published();
    }
    return true;
}

void TMBWritingInputController::refreshPresentation()
{
    checkOrigin();
    TMBPresentationInstall install;
    if (draft) {
        // The candidate shown by mark was not kept, so the draft is applied again to a new copy.
        std::unique_ptr<TMBLoftraSession> candidate =
            preview({.begin = draft->begin, .end = draft->end}, draft->markedText);
        candidate->selectVisualSet(displayedSelection());
        install = callbacks.present(*candidate, markedRange());
    } else {
        install = callbacks.present(*session, std::nullopt);
    }
    if (install) {
        install();
    }
}

void TMBWritingInputController::selectVisualSet(const TMBSelectionSet& set)
{
    typingMarkup.reset();
    if (draft) {
        throw std::invalid_argument("Selection during marked input is deferred");
    }
    // The copy translates the visual selection into source offsets; only that source selection is
    // then carried to the live session.
    TMBLoftraSession copy(*session);
    copy.selectVisualSet(set);
    showSelectionOf(copy);
}

// The given session must have the live session's text, because its source offsets are applied
// there unchanged. Presenting first means a refusal leaves the live selection as it was.
void TMBWritingInputController::showSelectionOf(const TMBLoftraSession& selected)
{
    TMBPresentationInstall install = callbacks.present(selected, std::nullopt);
    session->selectSourceSet(selected.buffer.selection);
    if (install) {
        install();
    }
    if (callbacks.published) {
        callbacks.published();
    }
}

bool TMBWritingInputController::command(TMBCaretCommand caretCommand, std::span<const std::uint64_t> boundaries)
{
    if (draft) {
        return false;
    }
    // Tried before the planner, since leaving an inline does not move the visible caret and a
    // planned move would pass over that position.
    if (caretCommand == TMBCaretCommand::moveForward && stepOutOfInline()) {
        return false;
    }
    const TMBCaretPlan plan =
        TMBCaretCommandPlanner::plan(visualPieces(*session), session->visualSelectionSet(), boundaries, caretCommand);
    if (plan.kind == TMBCaretPlanKind::selectionChange) {
        selectVisualSet(plan.selection);
        return false;
    }
    // Asked before the test for an empty plan, because an edge key can act where there is nothing
    // to delete.
    if (std::optional<bool> edge = edgeCommand(caretCommand, plan)) {
        return *edge;
    }
    if (plan.kind == TMBCaretPlanKind::nothing) {
        return false;
    }
    const TMBSlice deletion = plan.deletion;
    std::optional<TypingMarkup> markup = std::exchange(typingMarkup, std::nullopt);
    const std::uint64_t deleted = deletion.end - deletion.begin;
    // Tracking survives only a deletion that ends at the caret, stays inside the markup and leaves
    // part of it. With "**a" from 4 to 7, deleting 6 to 7 leaves "**" and a caret of 6; deleting
    // all three units ends it.
    if (markup && !(markupValid(*markup) && deletion.end == markup->caret && deletion.begin >= markup->start &&
                    deleted < markup->text.size())) {
        markup.reset();
    }
    const bool result = insert(std::u16string(), deletion);
    if (markup && result) {
        markup->text.resize(markup->text.size() - deleted);
        markup->caret = markup->start + markup->text.size();
        const TMBPieceText& shown = visualPieces(*session);
        std::u16string scratch;
        // The document is read back before tracking resumes, so the remembered text cannot drift
        // from what is shown. The size test comes before the slice that relies on it.
        const bool stillTyped =
            session->visualSelectionSet().active.caret == markup->caret && shown.size() >= markup->caret &&
            TMBSameUTF16(shown.slice(markup->start, markup->start + markup->text.size(), scratch), markup->text);
        if (stillTyped) {
            refreshMarkup(*markup);
            typingMarkup = std::move(markup);
        }
    }
    return result;
}

bool TMBWritingInputController::stepOutOfInline()
{
    const TMBSelectionSet shown = session->visualSelectionSet();
    const TMBPieceText& source = *session->buffer.text;
    const std::uint64_t caret = session->buffer.selection.active.caret;
    // Both selections are tested, because the source selection is a separate range and may be
    // non-empty while no visible text is selected.
    if (!shown.spans.empty() || session->buffer.selection.active.anchor != caret) {
        return false;
    }
    // The closing delimiters (and a link's destination) that follow the caret at the same writing offset.
    const std::uint64_t limit = std::min<std::uint64_t>(source.size(), caret + longestClosing);
    for (std::uint64_t after = caret + 1; after <= limit && source[after - 1] != u'\n' && source[after - 1] != u'\r';
         ++after) {
        // Each probe uses its own copy, so a failed search leaves the live selection alone. For
        // source "**bold**" with the caret at 6, offsets 7 and 8 are tried in turn.
        TMBLoftraSession outside(*session);
        TMBSelectionSet moved;
        moved.active = {after, after};
        outside.selectSourceSet(moved);
        // A moved visual caret means visible text lies between, so the caret was not at the end of
        // the inline.
        if (outside.visualSelectionSet().active.caret != shown.active.caret) {
            return false;
        }
        if (outside.caretAfterInlineDelimiter()) {
            // From here the visible caret is unchanged, but text typed next goes through preview's
            // path for a caret after a delimiter and lands outside the inline.
            typingMarkup.reset();
            showSelectionOf(outside);
            return true;
        }
    }
    return false;
}

// No value means the key is not special and command carries on with the plan; a value means it was
// handled, and tells whether the revision moved.
std::optional<bool> TMBWritingInputController::edgeCommand(TMBCaretCommand caretCommand, const TMBCaretPlan& plan)
{
    const bool backward = caretCommand == TMBCaretCommand::deleteBackward;
    const TMBSelectionSet selection = session->visualSelectionSet();
    if ((!backward && caretCommand != TMBCaretCommand::deleteForward) || !selection.spans.empty()) {
        return std::nullopt;
    }
    const std::uint64_t caret = selection.active.caret;
    const TMBSlice deletion = plan.kind == TMBCaretPlanKind::deletion ? plan.deletion : TMBSlice{caret, caret};
    const TMBSelectionSet here = TMBPageSelection(caret, caret);
    switch (TMBBlockEdgeKey(*session, deletion, caret, backward)) {
    case TMBEdgeKey::headingToParagraph:
        return applyEngineEdit([&here](TMBLoftraSession& candidate) { candidate.setBlockStyle(here, 0); });
    case TMBEdgeKey::leaveQuote:
        return applyEngineEdit([&here](TMBLoftraSession& candidate) {
            candidate.setBlockContainer(here, TMBBlockContainer::none);
        });
    case TMBEdgeKey::joinHeading:
        // One revision: the heading becomes a paragraph and the line feed before it goes.
        return applyEngineEdit([&deletion](TMBLoftraSession& candidate) {
            // Both steps run on a scratch session, and commitSelectionCandidate hands their joint
            // result to the candidate. The end of the deletion lies past the line feed, in the
            // heading, so that is where the style is cleared.
            TMBLoftraSession joined = candidate;
            joined.setBlockStyle(TMBPageSelection(deletion.end, deletion.end), 0);
            joined.replaceVisual(deletion, u"");
            candidate.commitSelectionCandidate(joined, candidate.buffer.selection, joined.buffer.selection);
        });
    case TMBEdgeKey::moveCaret: {
        const std::uint64_t across = backward ? deletion.begin : deletion.end;
        selectVisualSet(TMBPageSelection(across, across));
        return false;
    }
    case TMBEdgeKey::deletePlanned:
        break;
    }
    return std::nullopt;
}

bool TMBWritingInputController::history(bool redo)
{
    typingMarkup.reset();
    if (draft) {
        throw std::invalid_argument("History during marked input is deferred");
    }
    const std::uint64_t revision = session->buffer.revision;
    if (redo) {
        callbacks.redo();
    } else {
        callbacks.undo();
    }
    // The callbacks change the live session themselves, so an unchanged revision is how an empty
    // history shows. Otherwise the page is presented again here, as commit is not involved.
    if (session->buffer.revision == revision) {
        return false;
    }
    refreshPresentation();
    return true;
}

} // namespace TMB::Loftra
