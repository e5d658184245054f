#pragma once
// The Assistant pane of a writing window's inspector: the assistant access level, the local MCP
// server's state and its connected clients, connecting clients (the desktop client's configuration
// file, the command-line client's command, any other client's configuration), the pending proposals
// of the window's document as cards whose parts are accepted, rejected or shown one by one or all
// together, the proposals made from changes on disk, and the recent assistant activity on the
// document. The pane changes nothing itself: it calls the document's review, the workspace
// controller's access switch, the journal and the client configuration. Every announcement only
// marks it stale; it rebuilds when it is shown, so a hidden pane does no work.

#include "TMBCore/assistant/TMBAssistant.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace TMB {

class TMBWritingDocument;
class TMBWritingWindow;

class TMBAssistantInspector final : public QWidget {
public:
    explicit TMBAssistantInspector(QWidget* parent = nullptr);
    ~TMBAssistantInspector() override;

    void setDocument(TMBWritingDocument* document);
    TMBWritingDocument* document() const { return document_; }
    // Rebuilds the pane when it is stale and shown; the one refresh entry point.
    void refreshIfVisible();

    // Actions.
    void changeAccess(int level);
    void addToClaudeDesktop();
    void copyClaudeCodeCommand();
    void copyClientConfiguration();
    // `part` none: the whole proposal.
    void acceptProposal(const std::string& uuid, std::optional<std::uint64_t> part);
    void rejectProposal(const std::string& uuid, std::optional<std::uint64_t> part);
    void showProposalPart(const std::string& uuid, std::uint64_t part);

    // How the desktop client's configuration file is chosen: the starting folder and the answer (none
    // when cancelled). A save panel by default, so that a file that does not exist yet can be named.
    using FileChooser = std::function<void(QWidget* window, const QString& startFolder,
                                           std::function<void(std::optional<QString>)> done)>;
    void setConfigurationFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
    // The program clients start; the running program unless a test says otherwise.
    void setExecutablePath(const QString& path) { executablePath_ = path; }

    // What the pane shows.
    QString statusText() const;
    QString connectMessage() const;
    QString proposalMessage() const;
    QStringList activityRows() const;
    int rebuildCount() const { return rebuilds_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void addSection(const QString& title, bool first);
    QLabel* label(const QString& text, double points, QPalette::ColorRole role, bool wraps);
    QPushButton* smallButton(const QString& title);
    void stateChanged();
    void reloadProposals();
    QWidget* proposalCard(const Loftra::TMBProposal& proposal);
    void reloadActivity();
    void showConnectMessage(const QString& message);
    void showProposalResult(const QString& message);
    QString executablePath() const;
    bool refuseTranslocated();
    QString afterConnecting(const QString& message) const;
    std::shared_ptr<Loftra::TMBProposal> listedProposal(const std::string& uuid) const;

    QPointer<TMBWritingDocument> document_;
    std::vector<QPointer<TMBWritingDocument>> observed_;
    bool stale_ = true;
    int rebuilds_ = 0;
    FileChooser chooseFile_;
    QString executablePath_;

    QVBoxLayout* stack_ = nullptr;
    QButtonGroup* access_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* command_ = nullptr;
    std::vector<QPushButton*> connectButtons_;
    QLabel* connectMessage_ = nullptr;
    QLabel* diskHeader_ = nullptr;
    QWidget* diskList_ = nullptr;
    QWidget* proposalList_ = nullptr;
    QLabel* proposalsEmpty_ = nullptr;
    QLabel* proposalMessage_ = nullptr;
    QWidget* activityList_ = nullptr;
    QLabel* activityEmpty_ = nullptr;
};

// Gives the window its Assistant pane when it has none yet, and the pane the shown document (none on
// a folder page).
void TMBShowAssistantDocument(TMBWritingWindow& window, TMBWritingDocument* document);

} // namespace TMB
