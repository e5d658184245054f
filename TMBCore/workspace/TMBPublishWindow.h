#pragma once
// The publish window: the displayed snapshot's pages in a PDF view beside a column of page
// thumbnails, and a sidebar where the writer reorders chapters, picks a preset and adjusts the
// typography, paper, brand, colour and logo, updates the preview and exports the PDF, the HTML folder
// or the EPUB. The window owns the publish controller. A rebuild hands the controller's builder to the
// thread pool and displays its snapshot back on the main thread, so the writer keeps typing in the
// document while the pages are laid out.

#include "TMBCore/publish/TMBPublishController.h"

#include <QBuffer>
#include <QColor>
#include <QStringList>
#include <QThreadPool>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPdfDocument;
class QPdfView;
class QScrollArea;
class QToolButton;

namespace TMB {

class TMBDocumentPanels;

inline const QString TMBPublishWindowTitle = QStringLiteral("Tambrel — Publish");

class TMBPublishWindow final : public QWidget {
public:
    TMBPublishWindow(std::unique_ptr<Loftra::TMBPublishController> controller, TMBDocumentPanels& panels);
    ~TMBPublishWindow() override;

    Loftra::TMBPublishController& controller() { return *controller_; }
    // Builds a new snapshot off the main thread and displays it; `done` runs on the main thread with
    // the failure's sentence, or nothing on success. A rebuild asked for while one runs is refused.
    void rebuildPreview(std::function<void(std::optional<QString>)> done = {});
    bool isRebuilding() const { return controller_->isPreparing(); }
    // Shows the window; rebuilds when no snapshot is displayed or being built yet.
    void present();
    void showFailure(const QString& sentence);
    QString statusText() const;

    // The sidebar's actions.
    void updatePreview();
    void presetChanged();
    bool moveChapter(std::size_t from, std::size_t to);
    void moveUp();
    void moveDown();
    void chooseLogo();
    void clearLogo();
    void exportPDF();
    void exportHTML();
    void exportEPUB();

    // What the window shows, for tests.
    QStringList chapterRows() const;
    int selectedChapter() const;
    QPdfDocument* pdfDocument() const { return document_; }
    int thumbnailCount() const;

private:
    void buildControls();
    QWidget* buildSidebar();
    void syncControls();
    void readControls();
    void reloadChapters();
    void showStatus();
    void showDisplayedSnapshot();
    void renderNextThumbnails();
    void setAccent(const QColor& color);
    void chooseAccent();
    void exportFile(const QString& suggestedName,
                    const std::function<void(Loftra::TMBPublishController&, const std::filesystem::path&)>& write);

    std::unique_ptr<Loftra::TMBPublishController> controller_;
    TMBDocumentPanels& panels_;
    // Runs the builder; going away, it waits for a build still running, so no build outlives the window.
    QThreadPool builds_;
    QByteArray pdfBytes_;
    QBuffer pdfBuffer_;
    QPdfDocument* document_ = nullptr;
    QPdfView* pdf_ = nullptr;
    QListWidget* thumbnails_ = nullptr;
    int nextThumbnail_ = 0;
    QScrollArea* sidebar_ = nullptr;
    QListWidget* chapterTable_ = nullptr;
    QComboBox* preset_ = nullptr;
    QComboBox* font_ = nullptr;
    QComboBox* paper_ = nullptr;
    QLineEdit* size_ = nullptr;
    QLineEdit* spacing_ = nullptr;
    QLineEdit* margin_ = nullptr;
    QLineEdit* brand_ = nullptr;
    QToolButton* accent_ = nullptr;
    QColor accentColor_;
    QLabel* status_ = nullptr;
    bool shownBefore_ = false;
};

} // namespace TMB
