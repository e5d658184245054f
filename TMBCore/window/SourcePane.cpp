// The window's side of the Markdown source pane: committing what the writer changed in the pane as one
// minimal source edit, rewriting the pane from the session, mapping its selections, its multi-range
// replacements and dry runs, and pasting a copied fragment's Markdown as it stands.

#include "TMBCore/window/TMBWritingWindow.h"

#include "TMBCore/session/TMBPieceText.h"
#include "TMBCore/window/TMBWritingClipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QSplitter>

#include <exception>

namespace TMB {

using namespace Loftra;

namespace {

QString sentence(const std::exception& refusal)
{
    return QString::fromUtf8(refusal.what());
}

} // namespace

bool TMBWritingWindow::sourcePaneShown() const
{
    return sourceView_ && !sourceView_->isHidden();
}

bool TMBWritingWindow::hasPendingText() const
{
    return shown_.commitFailed || (sourceView_ && (sourceView_->isComposing() || !sourceView_->matchesMirror()));
}

bool TMBWritingWindow::commitPendingText()
{
    if (refreshing_ || (page_ && page_->hasMarkedText()) || (sourceView_ && sourceView_->isComposing()))
        return false;
    const std::optional<TMBSourceReplacement> replacement =
        sourceView_ ? sourceView_->pendingReplacement() : std::nullopt;
    if (!replacement) {
        shown_.commitFailed = false;
        return true;
    }
    // The page makes the edit, so it presents only what changed and tells the delegate as for typing.
    const bool wasCommitting = std::exchange(committingSource_, true);
    bool mirrorFollowed = false; // the pane's mirror took the edit made on the page's copy of the session
    try {
        page_->performEngineEdit([this, &replacement, &mirrorFollowed](TMBLoftraSession& edited) {
            const std::uint64_t before = edited.buffer.revision;
            edited.replaceSource(replacement->source, replacement->text);
            if (edited.buffer.revision == before)
                return;
            // The pane's selection is read in the offsets of the text it now shows. The page publishes
            // the edit before this commit returns: the pane already mirrors the new text, so that refresh
            // need not compare the two texts again.
            if (!sourceView_->takeCommitted(*replacement))
                sourceView_->setMirroredSource(edited.buffer.text->view());
            mirrorFollowed = true;
            mirroredText_ = edited.buffer.text;
            try {
                edited.finalizeSourceSelectionSet(edited.buffer.revision, sourceView_->selectionSet());
            } catch (const std::exception&) {
                // The pane's selection is only a hint for where undo puts the caret.
            }
        });
    } catch (const std::exception& refusal) {
        committingSource_ = wasCommitting;
        // The pane keeps the writer's text; it stays pending against the session's, which the mirror
        // holds again when it had followed the refused copy.
        if (mirrorFollowed) {
            sourceView_->setMirroredSource(session_->buffer.text->view());
            mirroredText_ = session_->buffer.text;
        }
        shown_.commitFailed = true;
        reportDocumentStatus(QStringLiteral("Edit pending: ") + sentence(refusal));
        return false;
    }
    committingSource_ = wasCommitting;
    mirroredText_ = session_->buffer.text;
    shown_.commitFailed = false;
    return true;
}

void TMBWritingWindow::refreshSourceText()
{
    if (!sourcePaneShown() || shown_.commitFailed || sourceView_->isComposing())
        return;
    // A text the pane already mirrors (its own commit) is not compared again; a change made elsewhere is
    // found where the two texts stop sharing storage, and only it is written into the pane.
    const std::shared_ptr<const TMBPieceText>& text = session_->buffer.text;
    if (mirroredText_ != text || !sourceView_->matchesMirror()) {
        const std::optional<TMBSourceReplacement> change =
            mirroredText_ ? TMBSourceMirror::changeBetween(*mirroredText_, *text) : std::nullopt;
        if (!mirroredText_ || (change && !sourceView_->mirrorChange(*change)) ||
            (!change && !sourceView_->matchesMirror()))
            sourceView_->mirrorSource(text->view());
        mirroredText_ = text;
    }
    sourceView_->restoreSelectionSet(session_->buffer.selection);
}

void TMBWritingWindow::sourceTextChanged()
{
    if (refreshing_)
        return;
    commitPendingText();
}

void TMBWritingWindow::cancelOperation()
{
    // Escape in the source pane does what it does on the page: it leaves focus mode.
    leaveFocusOnEscape();
}

void TMBWritingWindow::sourceSelectionChanged()
{
    if (refreshing_ || sourceView_->isComposing())
        return;
    if (selectSelectionSet(sourceView_->selectionSet())) {
        updateBlockStyleControls();
        return;
    }
    if (sourceView_->matchesMirror())
        sourceView_->restoreSelectionSet(session_->buffer.selection);
}

bool TMBWritingWindow::selectSelectionSet(const TMBSelectionSet& selection)
{
    if ((page_ && page_->hasMarkedText()) || !sourceView_->matchesMirror())
        return false;
    try {
        page_->selectSourceSet(selection);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool TMBWritingWindow::replaceSelectedText(const std::u16string& text)
{
    return commitSourceChange(
        [&](const TMBSelectionSet& selection) { session_->replaceSourceSelectionSet(selection, text); });
}

bool TMBWritingWindow::commitSourceChange(const std::function<void(const TMBSelectionSet&)>& change)
{
    if (!commitPendingText())
        return false;
    const std::uint64_t before = session_->buffer.revision;
    try {
        change(sourceView_->selectionSet());
    } catch (const std::exception& refusal) {
        reportDocumentStatus(sentence(refusal));
        return false;
    }
    if (session_->buffer.revision != before && delegateLifetime_)
        delegate_->writingWindowDidCommitEdit();
    refreshFromSession();
    return true;
}

bool TMBWritingWindow::canReplaceText(const std::u16string& text, const TMBSelectionSet& selection)
{
    // A copy shares the live session's parse, so the dry run costs one edit, not a fresh parse.
    TMBLoftraSession scratch(*session_);
    try {
        if (selection.spans.size() > 1) {
            scratch.replaceSourceSelectionSet(selection, text);
        } else {
            scratch.selectSourceSet(selection);
            const TMBSlice range = selection.spans.empty()
                                       ? TMBSlice{selection.active.caret, selection.active.caret}
                                       : selection.spans.front();
            scratch.replaceSource(range, text);
        }
    } catch (const std::exception& refusal) {
        reportDocumentStatus(sentence(refusal));
        return false;
    }
    return true;
}

bool TMBWritingWindow::pasteFragment()
{
    const QMimeData* offered = QApplication::clipboard()->mimeData();
    if (!offered)
        return false;
    std::optional<TMBClipboardFragment> fragment;
    try {
        fragment = TMBClipboardFragmentFromMimeData(*offered);
    } catch (const std::exception& refusal) {
        reportDocumentStatus(sentence(refusal));
        return true;
    }
    if (!fragment || fragment->kind != TMBClipboardFragment::Kind::fragment)
        return false;
    if (sourceView_->isComposing()) {
        reportDocumentStatus(QStringLiteral("Finish composing before pasting formatted content"));
        return true;
    }
    // In the source pane a fragment is pasted as its Markdown, relative destinations included.
    commitSourceChange([&](const TMBSelectionSet& selection) {
        session_->pasteSourceFragment(selection, fragment->markdown);
    });
    return true;
}

} // namespace TMB
