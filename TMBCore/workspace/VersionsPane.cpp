// The versions pane. The timeline answers the saved versions at once and the commits later; every
// answer rebuilds the groups and keeps the selected version selected when it is still listed. A
// version's text arrives through the timeline too; the selection token drops a text that arrives
// after the writer chose another row.

#include "TMBCore/workspace/TMBVersionsPane.h"
#include "TMBCore/history/TMBGit.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBHistoryBridge.h"
#include "TMBCore/workspace/TMBVersionListModel.h"
#include "TMBCore/workspace/TMBVersionPages.h"
#include "TMBCore/workspace/TMBVersionsController.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeView>
#include <QVBoxLayout>

namespace TMB {

namespace {

// The window's own activation marks the history stale this long after it, so switching back and
// forth quickly reloads once.
constexpr int activationDelayMilliseconds = 500;
// fitListHeight keeps the list between this height and a cap; the cap itself does not fall below
// the next value, however low the pane is.
constexpr int minimumListHeight = 60;
constexpr int minimumListCap = 100;
// Pages are laid out at least this wide, even while the viewport is narrower or has not been given
// its size yet.
constexpr double minimumPageWidth = 160;

QLabel* paneLabel(const QString& text, double points, QPalette::ColorRole role, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(points);
    label->setFont(font);
    label->setForegroundRole(role);
    return label;
}

} // namespace

// Builds the pane and connects its two routes: a selected row leads to showEntry, and an activated
// window leads through the timer to a reload. No timeline exists until a document is set and the
// pane is visible.
TMBVersionsPane::TMBVersionsPane(QWidget* parent)
    : QWidget(parent), model_(new TMBVersionListModel(this))
{
    setObjectName(QStringLiteral("TMBVersionsPane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 12);
    column->setSpacing(6);

    message_ = paneLabel(QString(), 9, QPalette::PlaceholderText, this);
    message_->setWordWrap(true);
    message_->setAccessibleName(QStringLiteral("Versions status"));
    message_->setContentsMargins(16, 0, 16, 0);
    message_->hide();
    column->addWidget(message_);

    list_ = new QTreeView(this);
    list_->setModel(model_);
    list_->setItemDelegate(new TMBVersionRowDelegate(list_));
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setIndentation(0);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setAccessibleName(QStringLiteral("Versions"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Groups cannot be folded by the user; timelineChanged expands them after each rebuild, as new
    // rows start out collapsed.
    list_->setItemsExpandable(false);
    list_->setMinimumHeight(minimumListHeight);
    // This limit holds only until fitListHeight first sets a fixed height.
    list_->setMaximumHeight(160);
    column->addWidget(list_);

    hash_ = paneLabel(QString(), 8.5, QPalette::PlaceholderText, this);
    hash_->setFont(QFont(QStringLiteral("monospace"), 9));
    hash_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    hash_->setContentsMargins(12, 2, 12, 0);
    hash_->hide();
    column->addWidget(hash_);

    pageScroll_ = new QScrollArea(this);
    pageScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pageScroll_->setAccessibleName(QStringLiteral("Version page"));
    pageScroll_->setMinimumHeight(100);
    auto* pageRow = new QHBoxLayout;
    pageRow->setContentsMargins(10, 0, 10, 0);
    pageRow->addWidget(pageScroll_);
    column->addLayout(pageRow, 1);
    // The placeholder and the spinner sit directly on the viewport, outside any layout, so
    // showEntry and resizeEvent have to size or place them by hand.
    placeholder_ = paneLabel(QStringLiteral("Select a version to see it here."), 9, QPalette::PlaceholderText,
                             pageScroll_->viewport());
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setWordWrap(true);
    spinner_ = new QProgressBar(pageScroll_->viewport());
    // An empty range makes the bar a busy indicator without a percentage.
    spinner_->setRange(0, 0);
    spinner_->setFixedSize(60, 8);
    spinner_->setTextVisible(false);
    spinner_->hide();

    restore_ = new QPushButton(QStringLiteral("Restore"), this);
    restore_->setToolTip(QStringLiteral(
        "Replace the document with this version. Undo brings your text back; nothing is written until you save."));
    compare_ = new QPushButton(QStringLiteral("Compare…"), this);
    compare_->setToolTip(QStringLiteral("Compare this version with the document side by side"));
    // Both buttons wait for a version whose page is really on show; showEntry switches them.
    restore_->setEnabled(false);
    compare_->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(10, 2, 10, 0);
    buttons->setSpacing(8);
    buttons->addWidget(restore_);
    buttons->addWidget(compare_);
    buttons->addStretch();
    column->addLayout(buttons);

    connect(restore_, &QPushButton::clicked, this, [this] { restoreSelectedVersion(); });
    connect(compare_, &QPushButton::clicked, this, [this] { compareSelectedVersion(); });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { showEntry(selectedEntry()); });
    // Starting a running timer begins its interval again, so activations at 0 and 300 milliseconds
    // lead to one refresh at 800.
    activation_.setSingleShot(true);
    activation_.setInterval(activationDelayMilliseconds);
    connect(&activation_, &QTimer::timeout, this, [this] { setNeedsRefresh(true); });
}

// The store can outlive the pane, so the observer is taken off here. The timeline's callbacks hold
// a guarded pointer and need no such step.
TMBVersionsPane::~TMBVersionsPane()
{
    if (observedStore_)
        observedStore_->removeRecordObserver(observerToken_);
}

// Moves the pane to another document, or to none. What was shown for the old one is forgotten
// before the refresh, so it cannot be restored into the new one.
void TMBVersionsPane::setDocument(TMBWritingDocument* document)
{
    if (document == document_)
        return;
    document_ = document;
    // An open comparison sheet may still share the old timeline and keep it alive after the reset
    // below, so it must be told not to report to this pane any more.
    if (timeline_)
        timeline_->setDidChange({});
    timeline_.reset();
    shownKey_.reset();
    shownData_.reset();
    model_->setEntries({}, QDateTime::currentDateTime());
    watchStore();
    setNeedsRefresh(true);
}

// Follows the store of the current document and leaves the registration alone when two documents
// share one store.
void TMBVersionsPane::watchStore()
{
    std::shared_ptr<Loftra::TMBDocumentStore> store =
        document_ && document_->historyStore() ? document_->historyStore()->documentStore() : nullptr;
    if (store == observedStore_)
        return;
    // The token belongs to the old store, so it has to be handed back before observedStore_ is
    // replaced.
    if (observedStore_)
        observedStore_->removeRecordObserver(observerToken_);
    observedStore_ = std::move(store);
    if (!observedStore_)
        return;
    // Recordings are announced on the recording thread; the pane hears of them on its own.
    const QPointer<TMBVersionsPane> self(this);
    // The callback does not touch the pane where it is called. It posts to the application object,
    // and the guarded pointer is tested when the posted call runs, since the pane may be gone by
    // then.
    observerToken_ = observedStore_->addRecordObserver([self](const std::string& documentUUID) {
        const QString uuid = TMBFromStd(documentUUID);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, uuid] {
                // The document's UUID is raised to upper case and the announced one is compared as
                // it came. A recording changes the saved versions and not the commits, so the
                // project history is not read again.
                if (self && self->document_ && self->document_->documentUUID() &&
                    self->document_->documentUUID()->toUpper() == uuid)
                    self->setNeedsRefresh(false);
            },
            Qt::QueuedConnection);
    });
}

// A request for the project history is remembered until a refresh carries it out: if the window is
// activated while the pane is hidden and a recording follows, the later false does not cancel the
// earlier true.
void TMBVersionsPane::setNeedsRefresh(bool includingProjectHistory)
{
    staleLocal_ = true;
    staleProject_ = staleProject_ || includingProjectHistory;
    refreshIfVisible();
}

// A pane that is its own top-level window does not count as shown, even when it is visible.
bool TMBVersionsPane::isShown() const
{
    return window() != this && isVisible();
}

// Does nothing while the pane is hidden; the flags stay set and showEvent calls again.
void TMBVersionsPane::refreshIfVisible()
{
    if (!staleLocal_ || !document_ || !isShown())
        return;
    // The flags are cleared before the reload, so a request that arrives while it is under way
    // marks the pane stale again and is not lost.
    const bool project = staleProject_;
    staleLocal_ = false;
    staleProject_ = false;
    // One timeline serves a document until setDocument drops it. Without a history store it gets a
    // null store.
    if (!timeline_) {
        timeline_ = TMBMainThreadTimeline(document_->historyStore() ? document_->historyStore()->documentStore() : nullptr);
        const QPointer<TMBVersionsPane> self(this);
        timeline_->setDidChange([self] {
            if (self)
                self->timelineChanged();
        });
    }
    const QString path = document_->filePath();
    try {
        // A document without a UUID or without a path passes nothing for that part.
        timeline_->reload(document_->documentUUID() ? std::optional(document_->documentUUID()->toStdString())
                                                    : std::nullopt,
                          path.isEmpty() ? std::nullopt : std::optional(TMBStorePath(path)), project);
    } catch (const std::exception& failure) {
        // The flags are already cleared, so the next try comes with the next call to
        // setNeedsRefresh.
        const QString description = QString::fromUtf8(failure.what());
        showMessage(description.isEmpty() ? QStringLiteral("Saved versions could not be read.") : description);
    }
}

// Rebuilds the list and then settles the selection and page in one step at the end, so that the
// user's place survives a reload.
void TMBVersionsPane::timelineChanged()
{
    // The selection must be read before the model changes, because selectedEntry looks it up by
    // position in the model's current entries.
    const std::optional<Loftra::TMBVersionEntry> selected = selectedEntry();
    // Without the blocker, the rebuild would report an empty selection and showEntry would throw
    // away the page on show.
    const QSignalBlocker quiet(list_->selectionModel());
    model_->setEntries(timeline_->entries(), QDateTime::currentDateTime());
    list_->expandAll();
    fitListHeight();
    showMessage(TMBVersionsStatusMessage(timeline_->projectHistoryStatus(), !timeline_->entries().empty(),
                                         Loftra::TMBGitExecutable().has_value()));
    std::optional<Loftra::TMBVersionEntry> reselected;
    if (selected) {
        const std::vector<Loftra::TMBVersionEntry>& entries = timeline_->entries();
        for (std::size_t position = 0; position < entries.size(); ++position) {
            // Entries are matched by key because positions shift: when a new version comes in at
            // the top, the one selected at position 0 is found at 1.
            if (entries[position].key() == selected->key()) {
                list_->selectionModel()->select(model_->indexOfEntry(position), QItemSelectionModel::ClearAndSelect);
                reselected = entries[position];
                break;
            }
        }
    }
    if (!reselected)
        list_->selectionModel()->clearSelection();
    // The signals were blocked, so this call takes their place. For the same key it returns at
    // once, and the page stays as it is.
    showEntry(reselected);
}

// Headings have no parent row and count as no selection. For a version row, the role gives its
// position in the model's entries.
std::optional<Loftra::TMBVersionEntry> TMBVersionsPane::selectedEntry() const
{
    const QModelIndexList rows = list_->selectionModel()->selectedIndexes();
    if (rows.isEmpty() || !rows.front().parent().isValid())
        return std::nullopt;
    return model_->entries()[rows.front().data(TMBVersionListModel::entryPositionRole).toULongLong()];
}

// Selecting here leaves the signals on, so showEntry runs as it does after a click.
void TMBVersionsPane::selectEntryAt(std::size_t position)
{
    const QModelIndex row = model_->indexOfEntry(position);
    list_->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect);
    list_->scrollTo(row);
}

void TMBVersionsPane::showMessage(const QString& text)
{
    message_->setText(text);
    message_->setVisible(!text.isEmpty());
}

// Clears the page, the hash line and the buttons, then asks for the text of the new entry. Without
// an entry it goes back to the placeholder.
void TMBVersionsPane::showEntry(const std::optional<Loftra::TMBVersionEntry>& entry)
{
    const std::optional<std::string> key = entry ? std::optional(entry->key()) : std::nullopt;
    // The same version again keeps its page. A missing entry always goes on, so the placeholder is
    // restored even if nothing was shown before.
    if (key && key == shownKey_)
        return;
    shownKey_ = key;
    shownData_.reset();
    // From here on, answers to earlier requests are out of date: a request made at token 4 is
    // dropped once the token is 5.
    ++selectionToken_;
    restore_->setEnabled(false);
    compare_->setEnabled(false);
    // takeWidget gives the page back to the caller, who must delete it; with no page it returns
    // null, and deleting that does nothing.
    delete pageScroll_->takeWidget();
    const bool commit = entry && entry->kind == Loftra::TMBVersionKind::commit;
    hash_->setText(commit ? QStringLiteral("Commit ") + TMBFromStd(entry->shortHash.value_or(std::string())) : QString());
    hash_->setToolTip(commit ? TMBFromStd(entry->identifier) : QString());
    hash_->setVisible(commit);
    // The sentence is set anew because a failed load or page may have left its own message in this
    // label.
    placeholder_->setText(QStringLiteral("Select a version to see it here."));
    placeholder_->setVisible(!entry);
    placeholder_->resize(pageScroll_->viewport()->size());
    if (!entry || !timeline_) {
        // A spinner from the previous entry may still be running, and its own answer will be
        // dropped before it could hide it.
        spinner_->hide();
        return;
    }
    // Only a commit that is not cached gets the spinner.
    if (commit && !timeline_->hasCachedData(*entry)) {
        spinner_->move((pageScroll_->viewport()->width() - spinner_->width()) / 2,
                       (pageScroll_->viewport()->height() - spinner_->height()) / 2);
        spinner_->show();
    }
    const QPointer<TMBVersionsPane> self(this);
    const std::uint64_t token = selectionToken_;
    timeline_->loadDataForEntry(*entry, [self, token](std::optional<std::string> bytes,
                                                      std::optional<Loftra::TMBError> error) {
        // Without the token, a slow commit could replace the page of a version chosen after it.
        if (!self || token != self->selectionToken_)
            return;
        self->spinner_->hide();
        if (!bytes) {
            self->placeholder_->setText(error ? TMBFromStd(error->message()) : TMBVersionUnreadableSentence);
            self->placeholder_->show();
            return;
        }
        // The bytes are kept for more than this page: a resize renders them again, and both
        // restoring and comparing use them.
        self->shownData_ = TMBBytes(*bytes);
        self->renderPage(*self->shownData_);
        // A text can arrive and still give no page, for example when it is not UTF-8. The buttons
        // then stay off.
        const bool shown = self->pageScroll_->widget() != nullptr;
        self->restore_->setEnabled(shown);
        self->compare_->setEnabled(shown);
    });
}

// Makes the page at the width of the viewport and replaces the old one. If no page can be made,
// the placeholder gives the reason.
void TMBVersionsPane::renderPage(const QByteArray& bytes)
{
    const double width = std::max(minimumPageWidth, double(pageScroll_->viewport()->width()));
    QString failure;
    std::unique_ptr<TMBWritingOutputView> page =
        TMBVersionPageView(bytes, document_ ? document_->filePath() : QString(), width, &failure);
    // The width is recorded even when no page was made, so resizeEvent does not try again at
    // nearly the same width.
    renderedWidth_ = width;
    const bool made = page != nullptr;
    delete pageScroll_->takeWidget();
    if (page)
        pageScroll_->setWidget(page.release());
    placeholder_->setVisible(!made);
    if (!made)
        placeholder_->setText(failure.isEmpty() ? TMBVersionNotUTF8Sentence : failure);
}

// Fits the list to its rows within the limits. A pane 600 high has a cap of 300 and one 150 high a
// cap of 100; five rows of 20, headings included, need 12 + 100 = 112, so the first shows them
// without scrolling and the second stops at 100.
void TMBVersionsPane::fitListHeight()
{
    // Rows are measured only until the cap is reached: a long history fills the cap anyway.
    const int cap = std::max(minimumListCap, height() / 2);
    int content = 12;
    QStyleOptionViewItem option;
    option.initFrom(list_);
    for (int group = 0; group < model_->rowCount() && content < cap; ++group) {
        const QModelIndex groupIndex = model_->index(group, 0);
        content += list_->itemDelegate()->sizeHint(option, groupIndex).height();
        for (int row = 0; row < model_->rowCount(groupIndex) && content < cap; ++row)
            content += list_->itemDelegate()->sizeHint(option, model_->index(row, 0, groupIndex)).height();
    }
    // An empty list takes the minimum height.
    if (model_->rowCount() == 0)
        content = minimumListHeight;
    list_->setFixedHeight(std::clamp(content, minimumListHeight, cap));
}

// Replaces the whole text with the version on show. The expected text is read at this moment, so
// edits made since the version was selected do not block the restore.
void TMBVersionsPane::restoreSelectedVersion()
{
    const std::optional<Loftra::TMBVersionEntry> entry = selectedEntry();
    // The kept bytes must belong to the selected row, so that what is restored is the page the
    // user sees.
    if (!document_ || !entry || !shownData_ || entry->key() != shownKey_)
        return;
    TMBDocumentError error;
    const std::optional<QByteArray> current = document_->currentMarkdownData(&error);
    bool restored = false;
    // The length below comes from converting the text, so it must be UTF-8. If it is not, nothing
    // is applied and the general sentence appears.
    if (current && TMBIsUTF8(*current)) {
        const std::uint64_t length =
            Loftra::TMBFromUTF8(std::string_view(current->constData(), std::size_t(current->size()))).size();
        restored = document_->applyMarkdownData(*shownData_, 0, length, *current, QStringLiteral("Restore Version"),
                                                &error);
    }
    if (restored) {
        reportToWindow(QStringLiteral("Restored “%1”. Undo brings your text back; Save writes the file.")
                           .arg(TMBFromStd(entry->title)));
    } else {
        showMessage(error.description.isEmpty() ? QStringLiteral("This version could not be restored.")
                                                : error.description);
    }
}

// If the pane sits in some other kind of window, the text is dropped.
void TMBVersionsPane::reportToWindow(const QString& text)
{
    if (auto* writingWindow = dynamic_cast<TMBWritingWindow*>(window()))
        writingWindow->reportDocumentStatus(text);
}

// Opens the comparison as a sheet over the pane's window, which must be another widget than the
// pane and must not have a sheet already.
void TMBVersionsPane::compareSelectedVersion()
{
    const std::optional<Loftra::TMBVersionEntry> entry = selectedEntry();
    if (!document_ || !entry || window() == this || TMBHasAttachedSheet(window()) || !timeline_)
        return;
    // The position is counted in the timeline's entries, the same list from which the sheet makes
    // its rows. If the key is not found, it ends at the list's size and the sheet selects nothing
    // special.
    std::size_t position = 0;
    const std::vector<Loftra::TMBVersionEntry>& entries = timeline_->entries();
    while (position < entries.size() && entries[position].key() != entry->key())
        ++position;
    if (comparison_)
        comparison_->deleteLater();
    comparison_ = new TMBVersionsController(
        document_, document_->historyStore() ? document_->historyStore()->documentStore() : nullptr);
    // The sheet frees itself when it is closed.
    comparison_->setAttribute(Qt::WA_DeleteOnClose);
    // The shown bytes go along only if they belong to the selected entry; otherwise the sheet
    // finds the text itself.
    comparison_->beginSheet(window(), timeline_, position, entry->key() == shownKey_ ? shownData_ : std::nullopt);
}

void TMBVersionsPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The pane may have been moved to another window since it was last shown. The filter moves
    // with it, so that the old window's activations no longer start a refresh.
    if (window() != watchedWindow_) {
        if (watchedWindow_)
            watchedWindow_->removeEventFilter(this);
        watchedWindow_ = window();
        watchedWindow_->installEventFilter(this);
    }
    // Carries out a refresh that was asked for while the pane was hidden.
    refreshIfVisible();
}

// Adjusts the list and placeholder at once but puts off the page, which is costlier to make.
void TMBVersionsPane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeholder_->resize(pageScroll_->viewport()->size());
    fitListHeight();
    const double width = std::max(minimumPageWidth, double(pageScroll_->viewport()->width()));
    // Small changes keep the page: one made at 300 stays at 308 and is made again at 309. While a
    // render is waiting, no second one is queued.
    if (!shownData_ || renderScheduled_ || std::abs(width - renderedWidth_) <= 8)
        return;
    renderScheduled_ = true;
    // The render runs after the resize events at hand, and renderPage reads the width then, so a
    // run of resizes ends in a page of the latest width. The selection may have changed meanwhile,
    // hence the second look at shownData_.
    QMetaObject::invokeMethod(
        this,
        [this] {
            renderScheduled_ = false;
            if (shownData_)
                renderPage(*shownData_);
        },
        Qt::QueuedConnection);
}

// Activation only starts the timer. The event is not consumed and reaches the window as usual.
bool TMBVersionsPane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == watchedWindow_ && event->type() == QEvent::WindowActivate)
        activation_.start();
    return QWidget::eventFilter(watched, event);
}

} // namespace TMB
