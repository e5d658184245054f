// The publish window's widgets around the publish controller. Every decision (settings, presets,
// chapter moves, logo checks, snapshots, exports) is the controller's; the window turns the writer's
// clicks into its calls, shows its status sentence, and shows the displayed snapshot's PDF. The
// thumbnails are rendered a few at a time from the event loop, so a long publication never holds up
// typing in the document either.

#include "TMBCore/workspace/TMBPublishWindow.h"

#include "TMBCore/workspace/TMBDocumentPanels.h"

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace TMB {

namespace {

namespace fs = std::filesystem;

// Builds the publish window once and then passes values between its widgets and the controller.
// Edits stay in the widgets until readControls sends them, and syncControls fills the widgets from
// the controller. A preview starts with beginSnapshot on the window's thread, is prepared by a
// separate builder on a pool thread, and is installed back on the window's thread. The installed
// PDF is loaded from memory, and once the document is ready its thumbnails follow in small
// batches. PDF and EPUB exports write the displayed snapshot, while the HTML export sends the
// current controls first.
constexpr int sidebarWidth = 292;
constexpr int thumbnailColumnWidth = 108;
const QSize thumbnailSize(80, 110);
// Thumbnails rendered per turn of the event loop.
constexpr int thumbnailsPerTurn = 4;
const QString initialNote =
    QStringLiteral("Preview captures current settings. Export PDF saves exactly the displayed snapshot.");

// An exception without a message still gives the writer a sentence.
QString sentenceOf(const std::exception& failure)
{
    const QString sentence = QString::fromUtf8(failure.what());
    return sentence.isEmpty() ? QStringLiteral("Publish could not finish.") : sentence;
}

QLabel* smallLabel(const QString& text, QWidget* parent, bool secondary)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(9);
    label->setFont(font);
    // A palette role rather than a fixed color, so the label follows the desktop's theme.
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QColor colorOf(const Graphics::Color& color)
{
    return QColor::fromRgbF(float(color.red), float(color.green), float(color.blue));
}

// Always opaque: any transparency in the chosen color is dropped.
Graphics::Color engineColor(const QColor& color)
{
    return {.red = color.redF(), .green = color.greenF(), .blue = color.blueF(), .alpha = 1};
}

} // namespace

// The window owns the controller but keeps only a reference to the panels, which must outlive it.
// The widgets have to exist before syncControls and reloadChapters write into them.
TMBPublishWindow::TMBPublishWindow(std::unique_ptr<Loftra::TMBPublishController> controller,
                                   TMBDocumentPanels& panels)
    : QWidget(nullptr, Qt::Window), controller_(std::move(controller)), panels_(panels)
{
    // With one thread, builds run one at a time and a further one waits its turn.
    builds_.setMaxThreadCount(1);
    setWindowTitle(TMBPublishWindowTitle);
    resize(1180, 840);
    setMinimumSize(980, 620);
    buildControls();
    syncControls();
    reloadChapters();
}

TMBPublishWindow::~TMBPublishWindow() = default;

void TMBPublishWindow::buildControls()
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    sidebar_ = new QScrollArea(this);
    sidebar_->setObjectName(QStringLiteral("TMBPublishSidebar"));
    sidebar_->setFixedWidth(sidebarWidth);
    sidebar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setWidgetResizable(true);
    // The sidebar is made without a parent; the scroll area takes ownership of it here.
    sidebar_->setWidget(buildSidebar());
    row->addWidget(sidebar_);

    document_ = new QPdfDocument(this);
    thumbnails_ = new QListWidget(this);
    thumbnails_->setObjectName(QStringLiteral("TMBPublishThumbnails"));
    thumbnails_->setAccessibleName(QStringLiteral("Pages"));
    thumbnails_->setFixedWidth(thumbnailColumnWidth);
    thumbnails_->setIconSize(thumbnailSize);
    thumbnails_->setViewMode(QListView::IconMode);
    // Icon mode by itself wraps items into rows and lets them be dragged. These three settings
    // turn it into one fixed column.
    thumbnails_->setFlow(QListView::TopToBottom);
    thumbnails_->setWrapping(false);
    thumbnails_->setMovement(QListView::Static);
    thumbnails_->setSpacing(6);
    row->addWidget(thumbnails_);

    pdf_ = new QPdfView(this);
    pdf_->setObjectName(QStringLiteral("TMBPublishPages"));
    pdf_->setDocument(document_);
    pdf_->setPageMode(QPdfView::PageMode::MultiPage);
    pdf_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    row->addWidget(pdf_, 1);

    // Thumbnails are added in page order, so the row is the page index. Clearing the list reports
    // row -1, which the test filters out.
    connect(thumbnails_, &QListWidget::currentRowChanged, this, [this](int page) {
        if (page >= 0 && page < document_->pageCount())
            pdf_->pageNavigator()->jump(page, QPointF(), pdf_->zoomFactor());
    });
    // Pages can be counted and rendered only once the document is ready, so the thumbnails start
    // from this signal and not straight after load.
    connect(document_, &QPdfDocument::statusChanged, this, [this](QPdfDocument::Status status) {
        if (status == QPdfDocument::Status::Ready)
            renderNextThumbnails();
    });
}

QWidget* TMBPublishWindow::buildSidebar()
{
    auto* sidebar = new QWidget;
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(6);

    auto* title = new QLabel(QStringLiteral("PUBLISH"), sidebar);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(14);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);
    auto* note = smallLabel(QStringLiteral("An independent snapshot. Reorder chapters without moving files."), sidebar,
                            true);
    note->setWordWrap(true);
    column->addWidget(note);

    chapterTable_ = new QListWidget(sidebar);
    chapterTable_->setObjectName(QStringLiteral("TMBPublishChapters"));
    chapterTable_->setAccessibleName(QStringLiteral("Chapters"));
    chapterTable_->setFixedHeight(134);
    chapterTable_->setTextElideMode(Qt::ElideRight);
    column->addWidget(chapterTable_);
    auto* moves = new QHBoxLayout;
    // Makes a button that calls a member function of the window, puts it in the given layout and
    // returns it, so that a caller can adjust it further.
    const auto button = [&](const QString& text, void (TMBPublishWindow::*action)(), QBoxLayout* layout) {
        auto* pushButton = new QPushButton(text, sidebar);
        connect(pushButton, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
        layout->addWidget(pushButton);
        return pushButton;
    };
    button(QStringLiteral("Move Up"), &TMBPublishWindow::moveUp, moves);
    button(QStringLiteral("Move Down"), &TMBPublishWindow::moveDown, moves);
    column->addLayout(moves);
    column->addSpacing(8);

    auto* rows = new QFormLayout;
    rows->setLabelAlignment(Qt::AlignLeft);
    rows->setHorizontalSpacing(8);
    rows->setVerticalSpacing(6);
    // The visible label doubles as the accessible name, so a screen reader announces the same
    // words.
    const auto addControl = [&](QWidget* control, const QString& label) {
        control->setAccessibleName(label);
        rows->addRow(smallLabel(label, sidebar, false), control);
    };
    const auto popup = [&](const QStringList& items) {
        auto* combo = new QComboBox(sidebar);
        combo->addItems(items);
        return combo;
    };
    // The item texts are also the values: readControls sends the current text and syncControls
    // finds an item by it. A changed text must match what the controller uses.
    preset_ = popup({QStringLiteral("Proposal"), QStringLiteral("Report"), QStringLiteral("Manual")});
    // The activated signal comes only from the user's choice. A signal for every index change
    // would fire again when syncControls sets the combo box.
    connect(preset_, &QComboBox::activated, this, [this] { presetChanged(); });
    addControl(preset_, QStringLiteral("Preset"));
    font_ = popup({QStringLiteral("Serif"), QStringLiteral("Sans")});
    addControl(font_, QStringLiteral("Typeface"));
    // Size, spacing and margin are sent as typed; no number is parsed in the window.
    size_ = new QLineEdit(sidebar);
    addControl(size_, QStringLiteral("Size (pt)"));
    spacing_ = new QLineEdit(sidebar);
    addControl(spacing_, QStringLiteral("Spacing (pt)"));
    paper_ = popup({QStringLiteral("A4"), QStringLiteral("Letter"), QStringLiteral("A4 Landscape")});
    addControl(paper_, QStringLiteral("Paper"));
    margin_ = new QLineEdit(sidebar);
    addControl(margin_, QStringLiteral("Margin (pt)"));
    brand_ = new QLineEdit(sidebar);
    addControl(brand_, QStringLiteral("Brand"));
    accent_ = new QToolButton(sidebar);
    accent_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(accent_, &QToolButton::clicked, this, [this] { chooseAccent(); });
    addControl(accent_, QStringLiteral("Color"));
    column->addLayout(rows);
    column->addSpacing(8);

    auto* logo = new QHBoxLayout;
    button(QStringLiteral("Choose Logo…"), &TMBPublishWindow::chooseLogo, logo);
    button(QStringLiteral("Clear"), &TMBPublishWindow::clearLogo, logo);
    column->addLayout(logo);
    column->addSpacing(8);
    button(QStringLiteral("Update Preview"), &TMBPublishWindow::updatePreview, column)->setDefault(true);
    button(QStringLiteral("Export PDF…"), &TMBPublishWindow::exportPDF, column);
    button(QStringLiteral("Export HTML…"), &TMBPublishWindow::exportHTML, column);
    button(QStringLiteral("Export EPUB…"), &TMBPublishWindow::exportEPUB, column);
    column->addSpacing(8);

    status_ = smallLabel(initialNote, sidebar, true);
    status_->setObjectName(QStringLiteral("TMBPublishStatus"));
    status_->setAccessibleName(QStringLiteral("Publish status"));
    status_->setWordWrap(true);
    // Lets the writer select and copy a failure sentence.
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(status_);
    column->addStretch(1);
    return sidebar;
}

// Overwrites whatever is in the widgets, so edits not yet sent through readControls are lost.
void TMBPublishWindow::syncControls()
{
    const Loftra::TMBPublishControls controls = controller_->syncControls();
    const auto select = [](QComboBox* combo, const std::string& title) {
        // A title that is not in the list gives index -1, which leaves the combo box without a
        // selection.
        combo->setCurrentIndex(combo->findText(QString::fromStdString(title)));
    };
    select(preset_, controls.preset);
    select(font_, controls.fontFamily);
    select(paper_, controls.paper);
    size_->setText(QString::fromStdString(controls.bodySize));
    spacing_->setText(QString::fromStdString(controls.lineSpacing));
    margin_->setText(QString::fromStdString(controls.margin));
    brand_->setText(QString::fromStdString(controls.brand));
    setAccent(colorOf(controls.accent));
}

// The controller learns of typed settings here, so any action that should use them must call this
// first. The accent comes from accentColor_, since the button holds only a picture of it.
void TMBPublishWindow::readControls()
{
    controller_->readControls({.preset = preset_->currentText().toStdString(),
                               .fontFamily = font_->currentText().toStdString(),
                               .paper = paper_->currentText().toStdString(),
                               .bodySize = size_->text().toStdString(),
                               .lineSpacing = spacing_->text().toStdString(),
                               .margin = margin_->text().toStdString(),
                               .brand = brand_->text().toStdString(),
                               .accent = engineColor(accentColor_)});
}

// Changes only the window's copy and the swatch; the controller gets the color with the next
// readControls.
void TMBPublishWindow::setAccent(const QColor& color)
{
    accentColor_ = color;
    QPixmap swatch(48, 14);
    swatch.fill(color);
    accent_->setIcon(QIcon(swatch));
    accent_->setIconSize(swatch.size());
    accent_->setToolTip(color.name());
}

void TMBPublishWindow::chooseAccent()
{
    const QColor chosen = QColorDialog::getColor(accentColor_, this, QStringLiteral("Color"));
    // A cancelled color dialog returns an invalid color, and the old accent stays.
    if (chosen.isValid())
        setAccent(chosen);
}

// Clearing the list loses the selection, so the row number is put back afterwards. It is the row
// that is kept, not the chapter: after a move, moveChapter selects the new row itself.
void TMBPublishWindow::reloadChapters()
{
    const int selected = chapterTable_->currentRow();
    chapterTable_->clear();
    const auto& chapters = controller_->chapters();
    for (std::size_t index = 0; index < chapters.size(); ++index)
        chapterTable_->addItem(
            QStringLiteral("%1. %2").arg(index + 1).arg(QString::fromStdString(chapters[index].title)));
    if (selected >= 0 && selected < chapterTable_->count())
        chapterTable_->setCurrentRow(selected);
}

// Gives the rows as shown, with their numbers, such as "1. Introduction".
QStringList TMBPublishWindow::chapterRows() const
{
    QStringList rows;
    for (int row = 0; row < chapterTable_->count(); ++row)
        rows.append(chapterTable_->item(row)->text());
    return rows;
}

// Gives -1 when no chapter is selected.
int TMBPublishWindow::selectedChapter() const
{
    return chapterTable_->currentRow();
}

// Grows batch by batch while thumbnails are rendered, so it can be below the page count for a
// while.
int TMBPublishWindow::thumbnailCount() const
{
    return thumbnails_->count();
}

QString TMBPublishWindow::statusText() const
{
    return status_->text();
}

void TMBPublishWindow::showStatus()
{
    // An empty status leaves the previous sentence standing.
    if (!controller_->status().empty())
        status_->setText(QString::fromStdString(controller_->status()));
}

void TMBPublishWindow::showFailure(const QString& sentence)
{
    status_->setText(sentence.isEmpty() ? QStringLiteral("Publish could not finish.") : sentence);
}

// Calls done with a failure sentence, or with an empty optional on success. If beginSnapshot
// throws, done runs before this method returns; otherwise it runs later from the event loop, and
// not at all if the window is gone by then.
void TMBPublishWindow::rebuildPreview(std::function<void(std::optional<QString>)> done)
{
    std::unique_ptr<Loftra::TMBPublishController> builder;
    try {
        // Runs on the window's thread. The worker then uses only the returned builder, so
        // controller_ stays usable during the build.
        builder = controller_->beginSnapshot();
    } catch (const std::exception& failure) {
        if (done)
            done(sentenceOf(failure));
        return;
    }
    // The thread pool takes copyable work; the builder travels in a shared holder and comes back whole.
    auto holder = std::make_shared<std::unique_ptr<Loftra::TMBPublishController>>(std::move(builder));
    // The worker only carries this pointer along; it is tested and used back on the window's
    // thread, where the window is destroyed.
    const QPointer<TMBPublishWindow> self(this);
    builds_.start([self, holder, done = std::move(done)] {
        // An exception must not leave the pool's thread, so it travels back as a sentence.
        std::optional<QString> failure;
        try {
            (*holder)->prepareSnapshot();
        } catch (const std::exception& error) {
            failure = sentenceOf(error);
        }
        // Posted to the application object because the window may be destroyed while the build
        // runs. The queued call runs on the application's thread, where widgets may be touched.
        QMetaObject::invokeMethod(
            qApp,
            [self, holder, failure, done] {
                if (!self)
                    return;
                // Every snapshot begun ends in one of these two calls while the window lives. A
                // failed build leaves the displayed pages alone and leaves the message to done.
                if (failure) {
                    self->controller_->abandonSnapshot();
                } else {
                    self->controller_->installSnapshot(std::move(*holder));
                    self->showDisplayedSnapshot();
                    self->showStatus();
                }
                // Called last, so done already sees the new snapshot and status.
                if (done)
                    done(failure);
            },
            Qt::QueuedConnection);
    });
}

// The order matters. The document reads from the buffer, so it is closed first, and QBuffer
// ignores setData while it is open, so it is closed before the new bytes go in.
void TMBPublishWindow::showDisplayedSnapshot()
{
    const std::optional<std::string>& pdf = controller_->displayedPDFData();
    thumbnails_->clear();
    // Reset before the load, because the ready signal starts rendering from this page.
    nextThumbnail_ = 0;
    document_->close();
    pdfBuffer_.close();
    pdfBytes_ = pdf ? QByteArray::fromStdString(*pdf) : QByteArray();
    pdfBuffer_.setData(pdfBytes_);
    // Without a PDF the list and the page view stay empty.
    if (pdfBytes_.isEmpty())
        return;
    // The buffer and its bytes are members because the document goes on using them after this
    // method returns.
    pdfBuffer_.open(QIODevice::ReadOnly);
    document_->load(&pdfBuffer_);
}

// Renders one batch and books the next. Ten pages take three turns of 4, 4 and 2.
void TMBPublishWindow::renderNextThumbnails()
{
    const int count = document_->pageCount();
    // Both counters advance together: one limits this turn, the other remembers the page for the
    // next.
    for (int rendered = 0; rendered < thumbnailsPerTurn && nextThumbnail_ < count; ++rendered, ++nextThumbnail_) {
        // The page is fitted into the thumbnail box with its shape kept: 595 by 842 points comes
        // out at about 78 by 110.
        const QSize size = document_->pagePointSize(nextThumbnail_).toSize().scaled(thumbnailSize, Qt::KeepAspectRatio);
        auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage(document_->render(nextThumbnail_, size))),
                                         QString::number(nextThumbnail_ + 1));
        item->setTextAlignment(Qt::AlignHCenter);
        thumbnails_->addItem(item);
    }
    // A zero timer lets waiting input and painting events run between batches, and it dies with
    // the window.
    if (nextThumbnail_ < count)
        QTimer::singleShot(0, this, [this, pdf = document_] {
            // By the time the timer fires the document may be closed or loading another snapshot.
            // A late timer that finds a new document ready continues from the shared
            // nextThumbnail_, so no page is added twice.
            if (pdf->status() == QPdfDocument::Status::Ready)
                renderNextThumbnails();
        });
}

void TMBPublishWindow::present()
{
    const bool first = !shownBefore_;
    shownBefore_ = true;
    show();
    raise();
    activateWindow();
    // Only the first showing scrolls to the top; later ones keep the writer's place.
    if (first)
        sidebar_->verticalScrollBar()->setValue(0);
    // Builds a preview only if none is displayed or under way, so bringing the window forward
    // again does not start more work. It does not read the controls, unlike updatePreview.
    if (!controller_->displayedPDFData() && !isRebuilding())
        rebuildPreview([self = QPointer<TMBPublishWindow>(this)](std::optional<QString> failure) {
            if (self && failure)
                self->showFailure(*failure);
        });
}

void TMBPublishWindow::updatePreview()
{
    // Sent before the rebuild so that the snapshot is taken with the edits in the widgets.
    readControls();
    rebuildPreview([self = QPointer<TMBPublishWindow>(this)](std::optional<QString> failure) {
        if (self && failure)
            self->showFailure(*failure);
    });
}

void TMBPublishWindow::presetChanged()
{
    // The brand typed so far goes along with the preset, as it may not have been sent yet. The
    // controls are then refilled from the controller.
    controller_->presetChanged(preset_->currentText().toStdString(), brand_->text().toStdString());
    syncControls();
}

// Returns false and leaves the list as it is when the controller refuses the move.
bool TMBPublishWindow::moveChapter(std::size_t from, std::size_t to)
{
    if (!controller_->moveChapter(from, to))
        return false;
    reloadChapters();
    // The selection follows the moved chapter, so repeated clicks keep moving the same one.
    chapterTable_->setCurrentRow(int(to));
    showStatus();
    return true;
}

void TMBPublishWindow::moveUp()
{
    const int row = chapterTable_->currentRow();
    // Leaves out the first row and also -1 for no selection, which would turn into a huge unsigned
    // index.
    if (row > 0)
        moveChapter(std::size_t(row), std::size_t(row - 1));
}

void TMBPublishWindow::moveDown()
{
    const int row = chapterTable_->currentRow();
    // On the last row the target equals the number of chapters; the controller's answer decides
    // whether anything moves.
    if (row >= 0)
        moveChapter(std::size_t(row), std::size_t(row + 1));
}

void TMBPublishWindow::chooseLogo()
{
    const QPointer<TMBPublishWindow> self(this);
    // The answer may arrive after the window is gone, hence the guarded pointer. Only the first
    // chosen file is used.
    panels_.chooseOpenLocations(this, TMBOpenKind::files, [self](const QStringList& files) {
        if (!self || files.isEmpty())
            return;
        try {
            self->controller_->chooseLogo(fs::path(files.front().toStdString()));
            self->showStatus();
        } catch (const std::exception& failure) {
            self->showFailure(sentenceOf(failure));
        }
    });
}

void TMBPublishWindow::clearLogo()
{
    controller_->clearLogo();
    showStatus();
}

// Asks for a place and then runs write with the controller. A cancelled panel does nothing, and an
// exception from write becomes the status sentence. A message on success is up to write itself.
void TMBPublishWindow::exportFile(
    const QString& suggestedName,
    const std::function<void(Loftra::TMBPublishController&, const std::filesystem::path&)>& write)
{
    const QPointer<TMBPublishWindow> self(this);
    panels_.chooseSaveLocation(this, suggestedName, [self, write](std::optional<QString> path) {
        if (!self || !path)
            return;
        try {
            write(*self->controller_, fs::path(path->toStdString()));
        } catch (const std::exception& failure) {
            self->showFailure(sentenceOf(failure));
        }
    });
}

void TMBPublishWindow::exportPDF()
{
    // Writes the snapshot on display, so edits made since the last preview are not in the file.
    exportFile(QStringLiteral("Tambrel Publication.pdf"),
               [](Loftra::TMBPublishController& controller, const fs::path& file) {
                   controller.writeDisplayedPDFToURL(file);
               });
}

void TMBPublishWindow::exportEPUB()
{
    exportFile(QStringLiteral("Tambrel Publication.epub"),
               [](Loftra::TMBPublishController& controller, const fs::path& file) {
                   controller.writeDisplayedEPUBToURL(file);
               });
}

void TMBPublishWindow::exportHTML()
{
    // Unlike the PDF and EPUB exports, this one sends the controls first, as they stand at the
    // click and before the panel opens.
    readControls();
    const QPointer<TMBPublishWindow> self(this);
    // The name has no extension because the chosen path is used as a folder.
    exportFile(QStringLiteral("Tambrel Publication"),
               [self](Loftra::TMBPublishController& controller, const fs::path& folder) {
                   controller.writeHTMLToDirectory(folder);
                   // Reached only if writing did not throw. The window is known to exist here,
                   // since exportFile tests it just before calling write.
                   self->status_->setText(
                       QStringLiteral("HTML exported. Open index.html to browse and search offline."));
               });
}

} // namespace TMB
