#pragma once
// Printing and previewing a writing document: its session is laid out page by page into a cairo PDF
// (the same pages the publication's PDF is made of), which the print dialog's printer receives page
// by page and the preview window shows.

#include "TMBCore/session/TMBLoftraSession.h"

#include <QByteArray>
#include <QMarginsF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

class QPdfDocument;
class QPdfView;
class QPrinter;
class QPushButton;

namespace TMB {

struct TMBOutputPage {
    QSizeF paper{595, 842}; // points
    QMarginsF margins{64, 64, 64, 64};
};

// The session's pages as PDF bytes. Throws std::invalid_argument with the sentence of the refusal
// ("The printable page height is empty.", an indivisible band larger than the page, …).
QByteArray TMBWritingPDF(const Loftra::TMBLoftraSession& session, const TMBOutputPage& page);

// The page a printer prints on, in points.
TMBOutputPage TMBPrinterPage(const QPrinter& printer);

// Prints every page of the PDF onto the printer, each scaled into the printer's page; the sentence
// that says why it could not, or nothing.
std::optional<QString> TMBPrintPDF(const QByteArray& pdf, QPrinter& printer);

// The preview window of a document: a snapshot of its pages with a "Refresh" button that takes a new
// snapshot through `refresh` (which answers the PDF or throws the sentence to show); a failed refresh
// keeps the previous pages and goes to `presentFailure`.
class TMBWritingPreviewController final : public QWidget {
public:
    TMBWritingPreviewController(const QString& title, std::function<QByteArray()> refresh,
                                std::function<void(const QString&)> presentFailure);
    ~TMBWritingPreviewController() override;

    // Takes a new snapshot; on failure the previous pages stay and the sentence is answered.
    std::optional<QString> refreshPreview();
    int pageCount() const;
    QPushButton* refreshButton() const { return refreshButton_; }
    QPdfView* pageView() const { return view_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    std::function<QByteArray()> refresh_;
    std::function<void(const QString&)> presentFailure_;
    QPushButton* refreshButton_;
    QPdfView* view_;
    QPdfDocument* pages_;
};

} // namespace TMB
