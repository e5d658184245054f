#pragma once
// The versions window: compares one earlier state of a document (a saved version or a Git commit of
// its file) with the open text as two pages side by side and lists their differences as change
// hunks; Restore Version puts the whole state back and Restore Change one hunk, each as one undo step
// through the document's expected-text operation, so a text typed since the comparison was taken is
// never overwritten. Nothing is written to disk.
//
// It works in two forms: the document's own Versions window (Browse Versions…), which collects the
// versions itself, and a comparison sheet that the versions pane opens over the writing window with
// the pane's timeline. Either way the commits and their texts come from a version timeline, read off
// the main thread, so the window never waits for Git and agrees with the pane about the history.

#include "TMBCore/history/TMBDocumentStore.h"
#include "TMBCore/history/TMBVersionTimeline.h"
#include "TMBCore/markdown/TMBChangeHunks.h"
#include "TMBCore/markdown/TMBSlice.h"
#include "TMBCore/workspace/TMBDocumentError.h"

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace TMB {

class TMBWritingDocument;

// The sentences of the versions windows.
inline const QString TMBDocumentClosedSentence = QStringLiteral("This document is closed.");
inline const QString TMBChooseVersionSentence = QStringLiteral("Choose a saved version first.");
inline const QString TMBHistoryChangedSentence = QStringLiteral("Document history changed. Refresh Versions before restoring.");
inline const QString TMBVersionUnreadableSentence = QStringLiteral("This version could not be read.");
inline const QString TMBVersionNotUTF8Sentence = QStringLiteral("This version is not UTF-8 Markdown.");

// Whether a window-modal dialog is already shown over the window.
bool TMBHasAttachedSheet(QWidget* window);

class TMBVersionsController final : public QDialog {
public:
    struct Version {
        QString uuid;
        QString name;
        std::optional<QByteArray> data; // loaded on first use for commits
        double savedAt = 0;
        QString source; // "Local" or "Git"; in the sheet "Saved" or "Project history"
        std::optional<QString> shortID;
        std::optional<Loftra::TMBVersionEntry> entry; // where a missing text is read from
    };

    TMBVersionsController(TMBWritingDocument* document, std::shared_ptr<Loftra::TMBDocumentStore> store);
    ~TMBVersionsController() override;

    const std::vector<Version>& versions() const { return versions_; }
    const std::optional<QString>& historyWarning() const { return historyWarning_; }
    const std::shared_ptr<Loftra::TMBVersionTimeline>& timeline() const { return timeline_; }

    // Takes the open text as the comparison's base and lists the saved versions; the commits of
    // the file follow when Git has read them.
    bool loadVersions(TMBDocumentError* error);
    // The version's text when it is loaded; nothing (and no error) while a commit's text is still
    // being read or for an index outside the list.
    std::optional<QByteArray> versionDataAtIndex(std::size_t index, TMBDocumentError* error);
    std::vector<Loftra::TMBChangeHunk> changesForVersionAtIndex(std::size_t index);
    // Restores the whole version (no change index) or one hunk of it.
    bool restoreVersionAtIndex(std::size_t index, std::optional<std::size_t> change, TMBDocumentError* error);
    // Loads the versions and, when that succeeds, shows the window.
    void showWindow();
    // The comparison sheet over `parent`, listing the timeline's entries with `selected` chosen and
    // `shownData` as the selected entry's already loaded text.
    void beginSheet(QWidget* parent, std::shared_ptr<Loftra::TMBVersionTimeline> timeline, std::size_t selected,
                    std::optional<QByteArray> shownData);

    // The controls, for tests.
    QComboBox* versionPicker() const { return versionPicker_; }
    QComboBox* changePicker() const { return changePicker_; }
    QLabel* statusLabel() const { return status_; }
    QPushButton* restoreChangeButton() const { return restoreChange_; }
    QPushButton* restoreVersionButton() const { return restoreVersion_; }
    QWidget* comparison() const { return comparison_; }
    bool isSheet() const { return sheet_; }

private:
    void buildWindowIfNeeded();
    void populateVersionPicker();
    void updateComparison();
    void addPreview(const QByteArray& data, const QString& title, const std::vector<Loftra::TMBSlice>& changed);
    void timelineChanged();
    void loadSelectedText(std::size_t index);
    void restoreFromButton(bool whole);
    std::vector<Version> sheetVersions(const std::vector<Loftra::TMBVersionEntry>& entries) const;

    QPointer<TMBWritingDocument> document_;
    std::shared_ptr<Loftra::TMBDocumentStore> store_;
    std::shared_ptr<Loftra::TMBVersionTimeline> timeline_;
    std::optional<QByteArray> base_;
    std::optional<QString> baseDocumentUUID_;
    QString baseDocumentPath_;
    std::vector<Version> versions_;
    std::vector<Version> savedVersions_;
    std::optional<QString> historyWarning_;
    bool sheet_ = false;
    // Raised whenever the comparison is redrawn; a text that arrives for an older one is only kept.
    std::uint64_t comparisonToken_ = 0;

    QComboBox* versionPicker_ = nullptr;
    QComboBox* changePicker_ = nullptr;
    QLabel* status_ = nullptr;
    QHBoxLayout* comparisonLayout_ = nullptr;
    QWidget* comparison_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* restoreChange_ = nullptr;
    QPushButton* restoreVersion_ = nullptr;
};

} // namespace TMB
