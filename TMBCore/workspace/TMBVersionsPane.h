#pragma once
// The Versions pane of the writing window's inspector: the document's saved versions and the Git
// commits of its file as one list grouped by day, newest first, from a version timeline. Selecting a
// row shows that version as a page below the list; Restore puts the whole version back into the open
// document as one undo step, and Compare… opens the comparison sheet over the window to compare and
// restore by change hunk.
//
// The pane works only while it is shown: a recorded version, a new document or the window becoming
// active (half a second later) only mark what is stale, and the next refresh while the pane is
// visible does the work once.

#include "TMBCore/history/TMBVersionTimeline.h"
#include "TMBCore/workspace/TMBVersionsController.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTreeView;

namespace TMB {

class TMBVersionListModel;
class TMBWritingDocument;

class TMBVersionsPane final : public QWidget {
public:
    explicit TMBVersionsPane(QWidget* parent = nullptr);
    ~TMBVersionsPane() override;

    void setDocument(TMBWritingDocument* document);
    TMBWritingDocument* document() const { return document_; }
    const std::shared_ptr<Loftra::TMBVersionTimeline>& timeline() const { return timeline_; }

    // Marks the saved versions stale, and the Git side too when asked, then refreshes if visible.
    void setNeedsRefresh(bool includingProjectHistory);
    void refreshIfVisible();
    bool isShown() const;

    void restoreSelectedVersion();
    void compareSelectedVersion();

    // The parts, for tests.
    QTreeView* list() const { return list_; }
    QLabel* message() const { return message_; }
    QLabel* commitLine() const { return hash_; }
    QLabel* placeholder() const { return placeholder_; }
    QScrollArea* page() const { return pageScroll_; }
    QPushButton* restoreButton() const { return restore_; }
    QPushButton* compareButton() const { return compare_; }
    TMBVersionsController* comparison() const { return comparison_; }
    // The entry of the selected row, if any.
    std::optional<Loftra::TMBVersionEntry> selectedEntry() const;
    // Selects the row of the entry at this position of the timeline.
    void selectEntryAt(std::size_t position);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void timelineChanged();
    void showMessage(const QString& text);
    void showEntry(const std::optional<Loftra::TMBVersionEntry>& entry);
    void renderPage(const QByteArray& data);
    void fitListHeight();
    void watchStore();
    void reportToWindow(const QString& text);

    QPointer<TMBWritingDocument> document_;
    std::shared_ptr<Loftra::TMBVersionTimeline> timeline_;
    TMBVersionListModel* model_;
    QTreeView* list_;
    QLabel* message_;
    QLabel* hash_;
    QScrollArea* pageScroll_;
    QLabel* placeholder_;
    QProgressBar* spinner_;
    QPushButton* restore_;
    QPushButton* compare_;
    std::optional<std::string> shownKey_;
    std::optional<QByteArray> shownData_;
    double renderedWidth_ = 0;
    bool renderScheduled_ = false;
    std::uint64_t selectionToken_ = 0;
    bool staleLocal_ = true;
    bool staleProject_ = true;
    QPointer<TMBVersionsController> comparison_;
    QPointer<QWidget> watchedWindow_;
    QTimer activation_;
    // The store whose recordings this pane hears of, and its observer's token.
    std::shared_ptr<Loftra::TMBDocumentStore> observedStore_;
    std::uint64_t observerToken_ = 0;
};

} // namespace TMB
