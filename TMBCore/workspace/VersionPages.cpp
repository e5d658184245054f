// Version pages and the main-thread timeline.

#include "TMBCore/workspace/TMBVersionPages.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/layout/TMBFlowHitTesting.h"
#include "TMBCore/platform/plist/TMBPlist.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>

namespace TMB {

// Turns a version's bytes into a read-only page, works out which parts of two texts differ, and
// makes a timeline whose work is queued to the application's thread. Changed parts are slices in
// UTF-16 units, the form in which a page takes the parts to mark. An empty array counts as UTF-8.
bool TMBIsUTF8(const QByteArray& bytes)
{
    return Loftra::TMBDecodeStrictMarkdownFile(std::string_view(bytes.constData(), std::size_t(bytes.size()))) ||
           bytes.isEmpty();
}

std::unique_ptr<TMBWritingOutputView> TMBVersionPageView(const QByteArray& data, const QString& documentPath,
                                                         double width, QString* error,
                                                         const std::vector<Loftra::TMBSlice>& marked)
{
    if (error)
        error->clear();
    std::optional<std::u16string> text =
        Loftra::TMBDecodeStrictMarkdownFile(std::string_view(data.constData(), std::size_t(data.size())));
    // Undecodable bytes give null with the error left empty, unlike a refused layout, which brings
    // a sentence.
    if (!text)
        return nullptr;
    // Read before the text is moved into the session.
    const std::uint64_t length = text->size();
    Loftra::TMBLoftraSession session(std::move(*text));
    // Only the last slice is checked, so slices must come in ascending order; if it runs past the
    // text, none are marked.
    if (!marked.empty() && marked.back().end <= length) {
        // The page draws its session's selection; the changed parts are shown as that.
        Loftra::TMBSelectionSet selection;
        selection.spans = marked;
        selection.active = {.anchor = marked.front().begin, .caret = marked.back().end};
        session.selectSourceSet(selection);
    }
    auto view = std::make_unique<TMBWritingOutputView>(
        session,
        documentPath.isEmpty() ? std::nullopt
                               : std::optional<std::string>(QUrl::fromLocalFile(documentPath).toString().toStdString()),
        width);
    QString failure;
    if (!view->prepareAtWidth(width, &failure)) {
        if (error)
            *error = failure;
        return nullptr;
    }
    if (!marked.empty() && view->presentation()) {
        // A page for reading leaves the selection undrawn; these pages draw it.
        auto withMarks = std::make_shared<Loftra::TMBWritingPresentation>(*view->presentation());
        withMarks->selectionPlan =
            Loftra::TMBFlowFragments(withMarks->frame, view->snapshotSession(), withMarks->selection);
        view->installPreparedPresentation(std::move(withMarks));
    }
    return view;
}

TMBChangedParts TMBChangedPartsOfHunks(const std::vector<Loftra::TMBChangeHunk>& hunks)
{
    TMBChangedParts parts;
    // Where the version's text stands relative to the current text's, after the hunks so far.
    std::int64_t shift = 0;
    // Hunks must come in ascending order, since each adds to the shift. Replacing 4 units at 10
    // with 6 marks 10–14 in the current text and 10–16 in the version, leaving a shift of 2;
    // inserting 3 at 20 then marks only 22–25 in the version.
    for (const Loftra::TMBChangeHunk& hunk : hunks) {
        const auto replacement = std::int64_t(Plist::TMBUTF16LengthOfUTF8(hunk.data).value_or(0));
        const auto begin = std::int64_t(hunk.range.location);
        if (hunk.range.length > 0)
            parts.current.push_back({.begin = hunk.range.location, .end = hunk.range.location + hunk.range.length});
        if (replacement > 0)
            parts.version.push_back({.begin = std::uint64_t(begin + shift), .end = std::uint64_t(begin + shift + replacement)});
        shift += replacement - std::int64_t(hunk.range.length);
    }
    return parts;
}

std::shared_ptr<Loftra::TMBVersionTimeline> TMBMainThreadTimeline(std::shared_ptr<Loftra::TMBDocumentStore> store)
{
    return Loftra::TMBVersionTimeline::make(std::move(store), [](std::function<void()> work) {
        // Queued delivery runs the work later from the event loop, never inside the posting call,
        // so the application object must exist.
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    });
}

} // namespace TMB
