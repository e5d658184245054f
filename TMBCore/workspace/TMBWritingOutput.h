#pragma once
// Printing and previewing a writing document: its session is laid out page by page into a cairo PDF
// (the same pages the publication's PDF is made of), which the print dialog's printer receives as it
// is; the preview window shows the same output layout in an output view.

#include "TMBCore/session/TMBLoftraSession.h"
#include "TMBCore/workspace/TMBWritingOutputView.h"

#include <QByteArray>
#include <QMarginsF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QPrinter;
class QPushButton;
class QScrollArea;

namespace TMB {

struct TMBOutputPage {
    QSizeF paper{595, 842}; // points
    QMarginsF margins{64, 64, 64, 64};
};

// The session's pages as PDF bytes, with the pictures the page shows (relative paths resolved against
// `documentURL`). Throws std::invalid_argument with the sentence of the refusal ("The printable page
// height is empty.", an indivisible band larger than the page, …).
QByteArray TMBWritingPDF(const Loftra::TMBLoftraSession& session, const TMBOutputPage& page,
                         const std::optional<std::string>& documentURL = std::nullopt);

// The file URL of a document's path, against which its relative pictures resolve; nothing for an
// untitled document.
std::optional<std::string> TMBDocumentURL(const QString& path);

// The page a printer prints on, in points.
TMBOutputPage TMBPrinterPage(const QPrinter& printer);

// Hands the PDF to the printer's print system as it is (a file for "Print to File"); the sentence that
// says why it could not, or nothing.
std::optional<QString> TMBPrintPDF(const QByteArray& pdf, QPrinter& printer);

// The preview window of a document: a snapshot of its page, laid out again at the window's width
// whenever the window is resized, with a "Refresh" button that takes a new snapshot through `refresh`
// (which answers a new output view or throws the sentence to show). A failed refresh or resize keeps
// the page shown and goes to `presentFailure`.
class TMBWritingPreviewController final : public QWidget {
public:
    using Refresh = std::function<std::unique_ptr<TMBWritingOutputView>()>;

    TMBWritingPreviewController(const QString& title, Refresh refresh,
                                std::function<void(const QString&)> presentFailure);
    ~TMBWritingPreviewController() override;

    // Takes a new snapshot; on failure the previous page stays and the sentence is answered.
    std::optional<QString> refreshPreview();
    TMBWritingOutputView* outputView() const;
    void replaceOutputView(std::unique_ptr<TMBWritingOutputView> view);
    QPushButton* refreshButton() const { return refreshButton_; }
    QScrollArea* scrollView() const { return scroll_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    void prepareAtViewportWidth();

    Refresh refresh_;
    std::function<void(const QString&)> presentFailure_;
    QPushButton* refreshButton_;
    QScrollArea* scroll_;
};

} // namespace TMB
