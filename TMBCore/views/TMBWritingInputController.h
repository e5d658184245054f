#pragma once
// The engine road of every edit made on the writing page. Each change is made on a copy of the live
// session (the candidate), the candidate's presentation is prepared, the live session is checked to be
// unchanged meanwhile, and only then is the candidate moved in and its presentation installed. An
// input-method composition lives only in a preview copy until it is committed as one revision. The
// controller also remembers the Markdown markup typed just before the caret, so that a space, a closing
// delimiter or Return can turn it into structure through the session's shortcut operations.

#include "TMBCore/session/TMBSession.h"
#include "TMBCore/views/TMBCaretCommandPlanner.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace TMB::Loftra {

using TMBPresentationInstall = std::function<void()>;

struct TMBWritingInputCallbacks {
    // Prepares a presentation of the session (with the marked range drawn as marked text) and returns
    // the closure that installs it; must not change the session; may throw to refuse.
    std::function<TMBPresentationInstall(const TMBLoftraSession&, std::optional<TMBSlice>)> present;
    std::function<void()> edited;
    std::function<void()> undo;
    std::function<void()> redo;
    std::function<void()> published; // may be empty
};

class TMBWritingInputController {
public:
    // An open input-method composition; offsets are writing offsets of the live session.
    struct Draft {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        std::uint64_t selectedBegin = 0; // relative to the start of the marked text
        std::uint64_t selectedEnd = 0;
        std::u16string markedText;
        std::shared_ptr<const TMBPieceText> originSource; // compared by identity, then by content
        TMBSelectionSet originSourceSelection;
        TMBSelectionSet originVisualSelection;
        std::uint64_t originRevision = 0;
        TMBWritingMode originMode = TMBWritingMode::writing;
    };

    // Characters typed just before the caret that may still become Markdown structure.
    struct TypingMarkup {
        std::uint64_t start = 0;
        std::uint64_t caret = 0;
        std::u16string text;
        std::shared_ptr<const TMBPieceText> sourceText; // compared by identity
        TMBSelectionSet sourceSelection;
        std::uint64_t revision = 0;
        TMBWritingMode mode = TMBWritingMode::writing;
    };

    TMBWritingInputController(TMBLoftraSession* session, TMBWritingInputCallbacks callbacks);

    std::optional<TMBSlice> markedRange() const;
    TMBSelectionSet displayedSelection() const;
    std::u16string displayedText() const;
    // The displayed text's length and its units [begin, end) (clamped to it), read without building the
    // whole displayed text: input methods ask for a few lines around the caret after every key.
    std::uint64_t displayedLength() const;
    std::u16string displayedSlice(std::uint64_t begin, std::uint64_t end) const;
    bool hasDraft() const { return draft.has_value(); }

    void refreshPresentation();
    void selectVisualSet(const TMBSelectionSet& set);
    bool insert(const std::u16string& text, std::optional<TMBSlice> replacement);
    bool applyEngineEdit(const std::function<void(TMBLoftraSession&)>& operation);
    bool insertTyping(const std::u16string& text, std::optional<TMBSlice> replacement);
    bool insertTypingParagraph();
    void mark(const std::u16string& text, TMBSlice selected, std::optional<TMBSlice> replacement);
    bool unmark();
    bool cancel();
    bool command(TMBCaretCommand command, std::span<const std::uint64_t> boundaries);
    bool requestUndo() { return history(false); }
    bool requestRedo() { return history(true); }

private:
    void checkOrigin() const;
    TMBSlice target(std::optional<TMBSlice> replacement) const;
    std::unique_ptr<TMBLoftraSession> preview(TMBSlice slice, const std::u16string& text) const;
    bool commit(std::unique_ptr<TMBLoftraSession> candidate);
    bool history(bool redo);
    // Right at the end of an inline (emphasis, code, a link) whose caret is still inside it: the caret
    // moves past its closing Markdown, at the same writing offset, so what is typed next is outside.
    bool stepOutOfInline();
    // Presents `selected` (the live session with another selection) and takes its selection over.
    void showSelectionOf(const TMBLoftraSession& selected);
    // Backspace or Delete at a block's edge, where it does something else than the planned deletion.
    std::optional<bool> edgeCommand(TMBCaretCommand command, const TMBCaretPlan& plan);
    bool markupValid(const TypingMarkup& markup) const;
    void refreshMarkup(TypingMarkup& markup) const;

    TMBLoftraSession* session;
    TMBWritingInputCallbacks callbacks;
    std::optional<Draft> draft;
    std::optional<TypingMarkup> typingMarkup;
};

} // namespace TMB::Loftra
