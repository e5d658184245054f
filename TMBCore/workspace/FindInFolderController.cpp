// The Find in Folder window: a thin widget over TMBFolderSearch.

#include "TMBCore/workspace/TMBFindInFolderController.h"

#include "TMBCore/workspace/TMBFindResultView.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace TMB {

namespace {

// Each edit restarts the timer with this pause: keys at 0, 100 and 200 ms lead to one search, at
// 450 ms.
constexpr int typingPauseMilliseconds = 250;
const QString findWindowTitle = QStringLiteral("Find in Folder");

} // namespace

// The window has no parent widget, so Qt does not delete it along with the workspace's widgets;
// owner_ is tested before each use for that reason.
TMBFindInFolderController::TMBFindInFolderController(TMBWorkspaceController& owner)
    : QWidget(nullptr, Qt::Window),
      owner_(&owner),
      field_(new QLineEdit),
      status_(new QLabel),
      message_(new QLabel(QStringLiteral("Open a folder to search across files."))),
      outline_(new QTreeWidget),
      search_([this] {
          TMBShowFindResults(*outline_, search_.results(), search_.kept());
          status_->setText(search_.status());
      })
{
    setWindowTitle(findWindowTitle);
    resize(640, 480);
    setMinimumSize(420, 280);

    QFont fieldFont = field_->font();
    fieldFont.setPointSizeF(14);
    field_->setFont(fieldFont);
    field_->setPlaceholderText(QStringLiteral("Search in all documents"));
    field_->setClearButtonEnabled(true);
    field_->setAccessibleName(QStringLiteral("Search text in folder"));
    connect(field_, &QLineEdit::returnPressed, this, &TMBFindInFolderController::searchNow);
    // textEdited reports the writer's typing but not text set by code.
    connect(field_, &QLineEdit::textEdited, this, [this] { typingPause_.start(); });
    typingPause_.setSingleShot(true);
    typingPause_.setInterval(typingPauseMilliseconds);
    connect(&typingPause_, &QTimer::timeout, this, &TMBFindInFolderController::searchNow);

    QFont small = status_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    status_->setFont(small);
    status_->setForegroundRole(QPalette::PlaceholderText);

    outline_->setHeaderHidden(true);
    outline_->setUniformRowHeights(true);
    // A view does not own its delegate; the parent given here deletes it with the tree.
    outline_->setItemDelegate(new TMBFindResultDelegate(outline_));
    outline_->setFrameShape(QFrame::NoFrame);
    // Sends the tree's events through eventFilter first, which opens the current row on Return or
    // Enter.
    outline_->installEventFilter(this);
    connect(outline_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (const std::optional<TMBFindTarget> target = TMBFindTargetOfRow(item); target && owner_)
            TMBOpenFindResult(*owner_, *target);
    });

    QFont messageFont = message_->font();
    messageFont.setPointSizeF(15);
    message_->setFont(messageFont);
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignCenter);
    message_->setForegroundRole(QPalette::PlaceholderText);

    // The widgets were made without parents; adding them to this window's layout gives them one,
    // and so an owner.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 0);
    column->setSpacing(6);
    column->addWidget(field_);
    column->addWidget(status_);
    // The results and the message have equal claims on the leftover height, but showForProject
    // shows one and hides the other.
    column->addWidget(outline_, 1);
    column->addWidget(message_, 1);
}

void TMBFindInFolderController::showForProject(const QString& root)
{
    if (root != root_) {
        root_ = root;
        // The old folder's search is replaced by an empty one before the text still in the field
        // is searched in the new folder. Showing the same folder again skips this and leaves the
        // results standing.
        search_.searchFor(QString(), QString());
        if (!field_->text().isEmpty())
            searchNow();
    }
    setWindowTitle(root_.isEmpty() ? findWindowTitle : QStringLiteral("%1 — %2").arg(findWindowTitle, QFileInfo(root_).fileName()));
    const bool hasRoot = !root_.isEmpty();
    message_->setVisible(!hasRoot);
    outline_->setVisible(hasRoot);
    field_->setEnabled(hasRoot);
    show();
    raise();
    activateWindow();
    if (hasRoot) {
        field_->setFocus();
        // With the old text selected, the next key typed replaces it.
        field_->selectAll();
    }
}

void TMBFindInFolderController::searchNow()
{
    // Return can come before the pause ends; without this stop the timer would start the same
    // search again.
    typingPause_.stop();
    search_.searchFor(field_->text(), root_);
}

void TMBFindInFolderController::openSelectedResult()
{
    // With no current row the pointer is null, which TMBFindTargetOfRow answers with nullopt.
    if (const std::optional<TMBFindTarget> target = TMBFindTargetOfRow(outline_->currentItem()); target && owner_)
        TMBOpenFindResult(*owner_, *target);
}

bool TMBFindInFolderController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == outline_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            openSelectedResult();
            // True stops the key here, so the tree does not act on it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace TMB
