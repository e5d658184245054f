// Copy, Cut and Paste of the writing page. Copy puts the selection on the clipboard as a writing
// fragment (Markdown, plain text and our own payload); when the selection cannot be captured as one, its
// plain text goes instead. Cut does the same and deletes the selection as one edit, and the clipboard
// changes only when the deletion went through. Paste takes a fragment or Markdown through the fragment
// paste as one edit; plain text from other programs is typed in literally by the caller.

#include "TMBCore/window/TMBWritingClipboard.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include <stdexcept>

namespace TMB {

using namespace Loftra;

namespace {

std::filesystem::path documentPath(const QString& filePath)
{
    return std::filesystem::path(filePath.toStdString());
}

} // namespace

bool TMBWritingWindow::deleteWritingSelection()
{
    const std::uint64_t revision = session_->buffer.revision;
    return performWritingEdit(
               [](TMBLoftraSession& edited) { edited.replaceVisualSelectionSet(edited.visualSelectionSet(), u""); }) &&
           session_->buffer.revision != revision;
}

void TMBWritingWindow::copyWritingFragment(ClipboardTake take)
{
    if (page_ && page_->hasMarkedText())
        return reportDocumentStatus(QStringLiteral("Finish composing before copying or cutting"));
    if (!commitPendingText())
        return;
    const TMBSelectionSet selection = session_->visualSelectionSet();
    std::optional<TMBWritingFragment> fragment;
    try {
        fragment = session_->captureVisualFragment(selection);
    } catch (const std::invalid_argument& refusal) {
        reportDocumentStatus(QString::fromUtf8(refusal.what()));
        return copyWritingPlainText(selection, take);
    }
    if (!fragment)
        return; // a caret copies nothing
    if (take == ClipboardTake::cut && !deleteWritingSelection())
        return;
    QApplication::clipboard()->setMimeData(
        TMBWritingFragmentMimeData(*fragment, documentPath(shown_.presentedFilePath)).release());
}

void TMBWritingWindow::copyWritingPlainText(const TMBSelectionSet& selection, ClipboardTake take)
{
    if (selection.spans.empty())
        return;
    const std::u16string_view writing = session_->visualMap()->text->view();
    std::u16string joined;
    for (const TMBSlice span : selection.spans)
        joined.append(writing, span.begin, span.end - span.begin);
    // An image or a formula has no plain text to stand for it.
    if (joined.find(TMBObjectReplacement) != std::u16string::npos)
        return;
    if (take == ClipboardTake::cut && !deleteWritingSelection())
        return;
    QApplication::clipboard()->setText(
        QString(reinterpret_cast<const QChar*>(joined.data()), static_cast<qsizetype>(joined.size())));
    reportDocumentStatus(QStringLiteral("Copied as plain text"));
}

bool TMBWritingWindow::pasteWritingFragment()
{
    const QMimeData* offered = QApplication::clipboard()->mimeData();
    if (!offered || !(offered->hasFormat(QString::fromLatin1(TMBWritingFragmentMimeType)) ||
                      offered->hasFormat(QString::fromLatin1(TMBMarkdownMimeType))))
        return false;
    if (page_ && page_->hasMarkedText()) {
        reportDocumentStatus(QStringLiteral("Finish composing before pasting formatted content"));
        return true;
    }
    const std::filesystem::path document = documentPath(shown_.presentedFilePath);
    performWritingEdit([offered, document](TMBLoftraSession& edited) {
        TMBPasteIntoWritingSelection(edited, edited.visualSelectionSet(), document, *offered);
    });
    return true;
}

} // namespace TMB
