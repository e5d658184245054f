// The Assistant pane's widgets. Its sentences and small decisions come from the assistant subsystem
// (TMBAssistantPaneText.h, TMBClientConfiguration.h); this file lays them out, turns clicks into
// calls on the document's review, the access switch and the client configuration, and rebuilds its
// cards and rows when it is shown after a change.

#include "TMBCore/workspace/TMBAssistantInspector.h"

#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBWorkspaceAssistant.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace TMB {

namespace {

// The journal records the pane lists.
constexpr std::size_t activityLimit = 20;
// Used when a clicked card's proposal has left the document's list, and when a refusal arrives
// with no text of its own.
const QString noLongerPending = QStringLiteral("This change is no longer pending.");

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

// The length is passed explicitly because a view need not end in a terminating zero.
QString text(std::u16string_view value)
{
    return QString::fromUtf16(value.data(), qsizetype(value.size()));
}

// Recent days read as words, older ones as the locale's short date; then the short time.
QString activityDate(const QDateTime& at)
{
    // Read once, so that both comparisons below use the same day even if midnight passes between
    // them.
    const QDate today = QDate::currentDate();
    const QLocale locale;
    const QString day = at.date() == today               ? QStringLiteral("Today")
                        : at.date() == today.addDays(-1) ? QStringLiteral("Yesterday")
                                                         : locale.toString(at.date(), QLocale::ShortFormat);
    return day + QStringLiteral(" at ") + locale.toString(at.time(), QLocale::ShortFormat);
}

// Deleting a layout item does not delete its widget, so both are deleted. The widgets go at once,
// not through deleteLater, so activityRows never finds old rows beside new ones. takeAt gives null
// on an empty layout, which ends the loop.
void removeChildren(QWidget* list)
{
    QLayout* layout = list->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// The holder's layout is a QVBoxLayout, and proposalCard casts it back to that type without a
// check; changing the layout here means changing those casts.
QWidget* vertical(int spacing, QWidget* parent = nullptr)
{
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return holder;
}

// Returns as soon as the panel is open. The answer reaches done later, through finished: the
// chosen path, or nullopt when the panel is cancelled or nothing is selected. The panel deletes
// itself on closing.
void chooseWithSavePanel(QWidget* window, const QString& startFolder, std::function<void(std::optional<QString>)> done)
{
    auto* panel = new QFileDialog(window, QStringLiteral("Add to Claude Desktop"), startFolder);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    // Picking an existing file is the ordinary case and its content is merged, not replaced, so a
    // question about overwriting would mislead.
    panel->setOption(QFileDialog::DontConfirmOverwrite);
    panel->setOption(QFileDialog::DontResolveSymlinks, false);
    panel->setNameFilter(QStringLiteral("JSON (*.json)"));
    panel->setLabelText(QFileDialog::Accept, QStringLiteral("Add"));
    panel->setLabelText(QFileDialog::FileName, QStringLiteral("Configuration:"));
    panel->setToolTip(QStringLiteral("Choose claude_desktop_config.json in the Claude folder, or the Claude folder if "
                                     "the file does not exist yet."));
    panel->selectFile(QString::fromStdString(std::string(Loftra::TMBAssistantClaudeDesktopFileName)));
    QObject::connect(panel, &QFileDialog::finished, panel, [panel, done = std::move(done)](int result) {
        const QStringList chosen = panel->selectedFiles();
        done(result == QDialog::Accepted && !chosen.isEmpty() ? std::optional(chosen.front()) : std::nullopt);
    });
    panel->open();
}

} // namespace

// The save panel is only the initial value of chooseFile_; addToClaudeDesktop calls whatever
// function the member holds. The widgets are built before the subscriptions, since a notification
// may lead to a refresh that uses them.
TMBAssistantInspector::TMBAssistantInspector(QWidget* parent) : QWidget(parent), chooseFile_(chooseWithSavePanel)
{
    setObjectName(QStringLiteral("TMBAssistantInspector"));
    build();
    if (TMBWorkspaceController* workspace = TMBWorkspaceController::shared()) {
        // This registration is given no owner, so the callback may still be called after the pane
        // is gone; the guarded pointer turns such a call into nothing.
        const QPointer<TMBAssistantInspector> self(this);
        workspace->onMCPPreferencesChange([self] {
            if (self)
                self->stateChanged();
        });
        workspace->onAssistantActivity(this, [this](const std::optional<std::string>& documentUUID) {
            // Activity about another document leaves this pane as it is.
            if (documentUUID) {
                // A document without an identifier matches no named activity. The identifier is
                // put in upper case first, so "ab12" matches activity reported for "AB12".
                // Activity that names no document refreshes the pane whatever it shows.
                const std::optional<QString> own = document_ ? document_->documentUUID() : std::nullopt;
                if (!own || own->toUpper().toStdString() != *documentUUID)
                    return;
            }
            stateChanged();
        });
    }
}

TMBAssistantInspector::~TMBAssistantInspector() = default;

// The ignored width and zero minimum let a label become narrower than its text. Otherwise one long
// title would widen the content beyond the pane, which has no horizontal scroll bar. The label has
// no parent until a layout takes it.
QLabel* TMBAssistantInspector::label(const QString& content, double points, QPalette::ColorRole role, bool wraps)
{
    auto* made = new QLabel(content);
    QFont font = made->font();
    font.setPointSizeF(points);
    made->setFont(font);
    made->setForegroundRole(role);
    made->setWordWrap(wraps);
    made->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    made->setMinimumWidth(0);
    return made;
}

// One point below the default font, so 10 points become 9. The fixed size policy keeps the button
// from stretching across the column.
QPushButton* TMBAssistantInspector::smallButton(const QString& title)
{
    auto* button = new QPushButton(title);
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() - 1);
    button->setFont(font);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

void TMBAssistantInspector::addSection(const QString& title, bool first)
{
    if (!first)
        stack_->addSpacing(16);
    QLabel* heading = label(title, 8.5, QPalette::PlaceholderText, false);
    QFont font = heading->font();
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    stack_->addWidget(heading);
    stack_->addSpacing(6);
    // The heading is recognised by its title, so this text must stay the same as the one build()
    // passes; build() uses diskHeader_ straight after adding that section.
    if (title == QStringLiteral("Changes on disk"))
        diskHeader_ = heading;
}

// Runs once, from the constructor. The widgets made here last as long as the pane; later refreshes
// change their text and visibility and replace only what is inside the three lists. Widgets made
// without a parent get one when their layout belongs to a widget.
void TMBAssistantInspector::build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    stack_ = new QVBoxLayout(content);
    stack_->setContentsMargins(16, 6, 16, 16);
    stack_->setSpacing(4);
    scroll->setWidget(content);

    addSection(QStringLiteral("Access"), true);
    access_ = new QButtonGroup(this);
    // Titles, descriptions and spacings are parallel, and their position is also the button's id
    // and the numeric value of the access level. A new level has to be added to all three, in the
    // order of the enumeration, and to the range check in changeAccess.
    const QStringList titles = {QStringLiteral("Off"), QStringLiteral("Reads and proposes"),
                                QStringLiteral("Edits directly")};
    const QStringList descriptions = {
        QStringLiteral("Assistants cannot reach your documents."),
        QStringLiteral("Assistants only read open documents and propose edits you review; they cannot change or save "
                       "them."),
        QStringLiteral("Assistants also change open documents; each change is one Undo and nothing is saved unless "
                       "asked."),
    };
    const int spaceAfter[] = {6, 6, 10};
    for (int level = 0; level < titles.size(); ++level) {
        auto* radio = new QRadioButton(titles[level]);
        access_->addButton(radio, level);
        stack_->addWidget(radio);
        QLabel* description = label(descriptions[level], 8.5, QPalette::PlaceholderText, true);
        description->setContentsMargins(18, 0, 0, 0);
        stack_->addWidget(description);
        stack_->addSpacing(spaceAfter[level]);
    }
    // idClicked reports clicks only, not setChecked, so the refresh can select the current level
    // without storing it again.
    connect(access_, &QButtonGroup::idClicked, this, [this](int level) { changeAccess(level); });
    status_ = label(QString(), 9, QPalette::WindowText, false);
    status_->setAccessibleName(QStringLiteral("Assistant status"));
    stack_->addWidget(status_);

    addSection(QStringLiteral("Connect"), false);
    struct Row {
        QString client;
        QString button;
        void (TMBAssistantInspector::*action)();
    };
    const Row rows[] = {
        {QStringLiteral("Claude Desktop"), QStringLiteral("Add to Claude Desktop…"), &TMBAssistantInspector::addToClaudeDesktop},
        {QStringLiteral("Claude Code"), QStringLiteral("Copy command"), &TMBAssistantInspector::copyClaudeCodeCommand},
        {QStringLiteral("Other clients"), QStringLiteral("Copy configuration"),
         &TMBAssistantInspector::copyClientConfiguration},
    };
    for (const Row& row : rows) {
        stack_->addWidget(label(row.client, 9, QPalette::WindowText, false));
        stack_->addSpacing(2);
        // The action identifies the row that also shows its command, so the text of the titles can
        // change freely.
        if (row.action == &TMBAssistantInspector::copyClaudeCodeCommand) {
            // The command itself, shown so that it can also be read and selected.
            command_ = label(QString(), 8, QPalette::PlaceholderText, true);
            command_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            command_->setTextInteractionFlags(Qt::TextSelectableByMouse);
            command_->setAccessibleName(QStringLiteral("Claude Code command"));
            stack_->addWidget(command_);
            stack_->addSpacing(2);
        }
        QPushButton* button = smallButton(row.button);
        // The action is copied into the closure because the array of rows ends with this function.
        connect(button, &QPushButton::clicked, this, [this, action = row.action] { (this->*action)(); });
        // Kept so that a refresh can enable or disable all the connect buttons together.
        connectButtons_.push_back(button);
        stack_->addWidget(button);
        stack_->addSpacing(8);
    }
    connectMessage_ = label(QString(), 8.5, QPalette::WindowText, true);
    connectMessage_->setAccessibleName(QStringLiteral("Connect result"));
    stack_->addWidget(connectMessage_);
    stack_->addWidget(label(QStringLiteral("Tambrel must be running for clients to connect."), 8.5,
                            QPalette::PlaceholderText, true));

    addSection(QStringLiteral("Changes on disk"), false);
    diskList_ = vertical(12);
    diskList_->setAccessibleName(QStringLiteral("Changes on disk"));
    stack_->addWidget(diskList_);
    // This section is hidden as a whole until a proposal from disk exists. The pending section
    // always keeps its heading and shows a sentence when it is empty.
    diskHeader_->hide();
    diskList_->hide();

    addSection(QStringLiteral("Pending proposals"), false);
    proposalsEmpty_ = label(QStringLiteral("No proposals waiting."), 8.5, QPalette::PlaceholderText, false);
    stack_->addWidget(proposalsEmpty_);
    proposalList_ = vertical(12);
    proposalList_->setAccessibleName(QStringLiteral("Pending proposals"));
    stack_->addWidget(proposalList_);
    proposalMessage_ = label(QString(), 8.5, QPalette::WindowText, true);
    proposalMessage_->setAccessibleName(QStringLiteral("Proposal result"));
    stack_->addWidget(proposalMessage_);
    proposalMessage_->hide();

    addSection(QStringLiteral("Recent activity"), false);
    activityEmpty_ = label(QStringLiteral("No assistant activity for this document yet."), 8.5,
                           QPalette::PlaceholderText, false);
    stack_->addWidget(activityEmpty_);
    activityList_ = vertical(2);
    activityList_->setAccessibleName(QStringLiteral("Recent assistant activity"));
    stack_->addWidget(activityList_);
    stack_->addStretch(1);
    // An empty message hides the label, so it takes no room before the first connect action.
    showConnectMessage(QString());
}

// Each living document is subscribed to once, however often it is shown: going from A to B and
// back to A adds no second callback for A. Showing the same document again does nothing, and null
// leaves the pane with empty lists.
void TMBAssistantInspector::setDocument(TMBWritingDocument* document)
{
    if (document == document_)
        return;
    document_ = document;
    if (document && std::find(observed_.begin(), observed_.end(), document) == observed_.end()) {
        // Entries of destroyed documents are dropped whenever a new one is added, so the list does
        // not grow with every document ever opened.
        std::erase_if(observed_, [](const QPointer<TMBWritingDocument>& seen) { return seen.isNull(); });
        observed_.emplace_back(document);
        const QPointer<TMBAssistantInspector> self(this);
        const QPointer<TMBWritingDocument> observedDocument(document);
        document->onProposalsChange([self, observedDocument] {
            // The subscription outlasts the time a document is shown, so changes to one no longer
            // in the pane are ignored. Nothing is lost by that: setDocument rebuilds when the
            // document comes back.
            if (self && observedDocument && self->document_ == observedDocument)
                self->stateChanged();
        });
    }
    stateChanged();
}

// The single way in for every change. It marks the content as out of date and rebuilds at once
// only if the pane can be seen; otherwise showEvent does it later.
void TMBAssistantInspector::stateChanged()
{
    stale_ = true;
    refreshIfVisible();
}

// Qt already counts the widget as visible when it delivers this event, so the check in
// refreshIfVisible passes.
void TMBAssistantInspector::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshIfVisible();
}

void TMBAssistantInspector::refreshIfVisible()
{
    // Changes to a hidden pane add up to one rebuild: ten of them leave the flag set, and the next
    // showing clears it.
    if (!stale_ || !isVisible())
        return;
    // Cleared before the work, not after, so that a change reported during the rebuild sets the
    // flag again and is not lost.
    stale_ = false;
    ++rebuilds_;
    const Loftra::TMBAssistantAccess level = TMBMCPCurrentAccess();
    access_->button(int(level))->setChecked(true);
    const TMBWorkspaceController* workspace = TMBWorkspaceController::shared();
    const Loftra::TMBMCPServer* server = workspace ? workspace->mcpServer() : nullptr;
    // Stays empty without a server or with one that is not running, which is different from a
    // running server with zero clients.
    std::optional<Loftra::TMBAssistantServerState> state;
    if (server && server->isRunning())
        state = Loftra::TMBAssistantServerState{.connectedClients = server->connectedClientCount(),
                                                .clientNames = server->connectedClientNames()};
    status_->setText(text(Loftra::TMBAssistantStatusText(level, state)));
    command_->setText(text(Loftra::TMBAssistantClaudeCodeCommand(executablePath().toStdString())));
    const bool translocated = Loftra::TMBAssistantIsTranslocated(executablePath().toStdString());
    // The handlers make the same check again through refuseTranslocated, so they do not depend on
    // the buttons having been refreshed.
    for (QPushButton* button : connectButtons_)
        button->setEnabled(!translocated);
    // Only this case writes the message. In all others a refresh leaves the result of the last
    // connect action standing.
    if (translocated)
        showConnectMessage(text(std::string(Loftra::TMBAssistantTranslocatedSentence)));
    reloadProposals();
    reloadActivity();
}

// Cards remember only a proposal's identifier, since the proposal may be gone by the time a button
// is clicked. The search covers the document now shown. A result that is not null therefore also
// proves that document_ is set, and the shared pointer keeps the proposal alive during the call.
std::shared_ptr<Loftra::TMBProposal> TMBAssistantInspector::listedProposal(const std::string& uuid) const
{
    if (!document_)
        return nullptr;
    for (const std::shared_ptr<Loftra::TMBProposal>& proposal : document_->proposals()) {
        if (proposal->uuid() == uuid)
            return proposal;
    }
    return nullptr;
}

// Discards all cards and makes new ones, so a card never has to follow a change in its proposal.
// Proposals keep the document's order within each of the two lists.
void TMBAssistantInspector::reloadProposals()
{
    removeChildren(proposalList_);
    removeChildren(diskList_);
    if (document_) {
        for (const std::shared_ptr<Loftra::TMBProposal>& proposal : document_->proposals()) {
            QWidget* list =
                proposal->sourceKind() == Loftra::TMBProposalSource::fileOnDisk ? diskList_ : proposalList_;
            list->layout()->addWidget(proposalCard(*proposal));
        }
    }
    // Visibility follows the number of cards actually added, so a document with only disk changes
    // shows its disk section and still says that no proposals are waiting.
    const bool disk = diskList_->layout()->count() > 0;
    diskList_->setVisible(disk);
    diskHeader_->setVisible(disk);
    const bool pending = proposalList_->layout()->count() > 0;
    proposalsEmpty_->setVisible(!pending);
    proposalList_->setVisible(pending);
}

// The proposal is read only while the card is built. The buttons copy its identifier and the
// part's index and look the proposal up again when clicked, so no closure refers to it.
QWidget* TMBAssistantInspector::proposalCard(const Loftra::TMBProposal& proposal)
{
    const bool fromDisk = proposal.sourceKind() == Loftra::TMBProposalSource::fileOnDisk;
    QWidget* card = vertical(2);
    card->setObjectName(QStringLiteral("TMBProposalCard"));
    auto* column = static_cast<QVBoxLayout*>(card->layout());
    // A disk change is headed by its source and a proposal by its action; the proposal's source
    // then moves to the line below, before the time.
    column->addWidget(label(text(fromDisk ? proposal.sourceName() : proposal.actionName()), 9, QPalette::WindowText, false));
    const QDateTime received = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(proposal.receivedAt().time_since_epoch()).count());
    const QString time = QLocale().toString(received.time(), QLocale::ShortFormat);
    column->addWidget(label(fromDisk ? QStringLiteral("Noticed ") + time
                                     : QStringLiteral("%1 · %2").arg(text(proposal.sourceName()), time),
                            8.5, QPalette::PlaceholderText, false));
    column->addSpacing(6);
    const std::string uuid = proposal.uuid();
    for (const Loftra::TMBProposalPart& part : proposal.parts()) {
        // A part that can no longer be acted on stays listed, greyed and with its state, but gets
        // no buttons.
        const bool actionable = Loftra::TMBProposalPartIsActionable(part.state);
        const QString partLabel = text(std::u16string_view(part.label));
        QWidget* block = vertical(2);
        block->setObjectName(QStringLiteral("TMBProposalPart"));
        block->setAccessibleName(partLabel);
        block->layout()->setContentsMargins(8, 0, 0, 0);
        auto* first = new QHBoxLayout;
        first->setSpacing(6);
        QLabel* name = label(partLabel, 8.5, actionable ? QPalette::WindowText : QPalette::PlaceholderText, false);
        name->setToolTip(partLabel);
        first->addWidget(name, 1);
        auto* second = new QHBoxLayout;
        second->setSpacing(6);
        QLabel* state = label(text(Loftra::TMBProposalPartStateText(part.state)), 8.5, QPalette::PlaceholderText, false);
        // Undoes the ignored width that label() sets; without this the state could be squeezed
        // away beside the buttons.
        state->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        if (part.state == Loftra::TMBPartState::conflicted)
            state->setToolTip(text(Loftra::TMBProposalConflictTip(proposal.sourceKind())));
        second->addWidget(state);
        if (actionable) {
            // The calls use the index counted from zero, the tooltips a number counted from one:
            // index 0 reads "change 1".
            const std::uint64_t index = part.index;
            const QString number = QString::number(index + 1);
            QPushButton* show = smallButton(QStringLiteral("Show"));
            show->setAccessibleName(QStringLiteral("Show ") + partLabel);
            show->setToolTip(QStringLiteral("Show change %1 in the document").arg(number));
            connect(show, &QPushButton::clicked, this, [this, uuid, index] { showProposalPart(uuid, index); });
            first->addWidget(show);
            QPushButton* accept = smallButton(QStringLiteral("Accept"));
            accept->setObjectName(QStringLiteral("TMBProposalAccept"));
            accept->setAccessibleName(QStringLiteral("Accept ") + partLabel);
            accept->setToolTip(QStringLiteral("Accept change %1").arg(number));
            // An actionable part in any state but pending keeps Show and Reject, with Accept
            // greyed.
            accept->setEnabled(part.state == Loftra::TMBPartState::pending);
            connect(accept, &QPushButton::clicked, this, [this, uuid, index] { acceptProposal(uuid, index); });
            QPushButton* reject = smallButton(QStringLiteral("Reject"));
            reject->setObjectName(QStringLiteral("TMBProposalReject"));
            reject->setAccessibleName(QStringLiteral("Reject ") + partLabel);
            reject->setToolTip(QStringLiteral("Reject change %1").arg(number));
            connect(reject, &QPushButton::clicked, this, [this, uuid, index] { rejectProposal(uuid, index); });
            second->addWidget(accept);
            second->addWidget(reject);
        }
        second->addStretch(1);
        auto* blockColumn = static_cast<QVBoxLayout*>(block->layout());
        blockColumn->addLayout(first);
        blockColumn->addLayout(second);
        column->addWidget(block);
        column->addSpacing(6);
    }
    auto* whole = new QHBoxLayout;
    whole->setSpacing(6);
    QPushButton* acceptAll = smallButton(QStringLiteral("Accept all"));
    acceptAll->setObjectName(QStringLiteral("TMBProposalAcceptAll"));
    acceptAll->setEnabled(Loftra::TMBProposalCanAcceptAll(proposal.parts()));
    // No part index means the whole proposal, here and in the reject button below.
    connect(acceptAll, &QPushButton::clicked, this, [this, uuid] { acceptProposal(uuid, std::nullopt); });
    QPushButton* rejectAll = smallButton(QStringLiteral("Reject all"));
    rejectAll->setObjectName(QStringLiteral("TMBProposalRejectAll"));
    connect(rejectAll, &QPushButton::clicked, this, [this, uuid] { rejectProposal(uuid, std::nullopt); });
    whole->addWidget(acceptAll);
    whole->addWidget(rejectAll);
    whole->addStretch(1);
    column->addLayout(whole);
    return card;
}

// A running server is asked for its records. Otherwise they are read from the journal, in the
// workspace's configured place or, without a workspace, with no directory given. A missing
// document or identifier leaves the list empty, and the sentence for no activity is shown.
void TMBAssistantInspector::reloadActivity()
{
    removeChildren(activityList_);
    std::vector<Loftra::TMBRecentOperation> records;
    const std::optional<QString> uuid = document_ ? document_->documentUUID() : std::nullopt;
    if (uuid) {
        // The same upper-case form that the activity callback compares with, so that both find the
        // same document's records.
        const std::string identity = uuid->toUpper().toStdString();
        const TMBWorkspaceController* workspace = TMBWorkspaceController::shared();
        const Loftra::TMBMCPServer* server = workspace ? workspace->mcpServer() : nullptr;
        if (server && server->isRunning())
            records = server->recentOperations(identity, activityLimit);
        else if (workspace)
            records = Loftra::TMBMCPRecentOperations(workspace->mcpServerSettings().journalDirectory, identity,
                                                     activityLimit, workspace->mcpServerSettings().home);
        else
            records = Loftra::TMBMCPRecentOperations(std::nullopt, identity, activityLimit);
    }
    for (const Loftra::TMBRecentOperation& record : records) {
        // The record's time is in seconds and may have a fraction, while Qt wants milliseconds:
        // 1.5 becomes 1500.
        QStringList parts = {text(Loftra::TMBAssistantActivityText(record.kind, record.stage)),
                             activityDate(QDateTime::fromMSecsSinceEpoch(qint64(record.at * 1000)))};
        if (record.client)
            parts.append(text(*record.client));
        activityList_->layout()->addWidget(label(parts.join(QStringLiteral(" · ")), 8.5, QPalette::WindowText, false));
    }
    activityEmpty_->setVisible(records.empty());
    activityList_->setVisible(!records.empty());
}

// Reads the text back from the labels themselves, so it gives what was last built; after a change
// to a hidden pane that can be out of date. It relies on each row being a single label.
QStringList TMBAssistantInspector::activityRows() const
{
    QStringList rows;
    for (const QLabel* row : activityList_->findChildren<QLabel*>())
        rows.append(row->text());
    return rows;
}

QString TMBAssistantInspector::statusText() const
{
    return status_->text();
}

QString TMBAssistantInspector::connectMessage() const
{
    return connectMessage_->text();
}

QString TMBAssistantInspector::proposalMessage() const
{
    return proposalMessage_->text();
}

void TMBAssistantInspector::changeAccess(int level)
{
    // Keeps the cast below within the three levels; a button group uses negative ids for buttons
    // that were given none.
    if (level < 0 || level > 2)
        return;
    const auto access = Loftra::TMBAssistantAccess(level);
    // The workspace makes the change when there is one; without it the setting is only stored. The
    // pane is refreshed here in both cases.
    if (TMBWorkspaceController* workspace = TMBWorkspaceController::shared()) {
        workspace->setMCPAccess(access);
    } else {
        TMBMCPStoreAccess(access);
    }
    stateChanged();
}

// A path set on the pane takes precedence over the program's own. The command, the configuration
// and the translocation check all ask here, so they agree on one path.
QString TMBAssistantInspector::executablePath() const
{
    return executablePath_.isEmpty() ? text(Loftra::TMBAssistantExecutablePath()) : executablePath_;
}

// True means the refusal has already been shown and the caller must stop. Each connect action
// calls this before it touches the clipboard or a file.
bool TMBAssistantInspector::refuseTranslocated()
{
    if (!Loftra::TMBAssistantIsTranslocated(executablePath().toStdString()))
        return false;
    showConnectMessage(text(std::string(Loftra::TMBAssistantTranslocatedSentence)));
    return true;
}

// The note is joined on directly, so any space between the two sentences has to come from the
// note. It is added because a connected client can reach nothing while access is off.
QString TMBAssistantInspector::afterConnecting(const QString& message) const
{
    if (TMBMCPCurrentAccess() != Loftra::TMBAssistantAccess::off)
        return message;
    return message + text(std::string(Loftra::TMBAssistantTurnOnAccessNote));
}

void TMBAssistantInspector::showConnectMessage(const QString& message)
{
    connectMessage_->setText(message);
    connectMessage_->setVisible(!message.isEmpty());
}

void TMBAssistantInspector::copyClaudeCodeCommand()
{
    if (refuseTranslocated())
        return;
    QGuiApplication::clipboard()->setText(text(Loftra::TMBAssistantClaudeCodeCommand(executablePath().toStdString())));
    showConnectMessage(afterConnecting(QStringLiteral("Command copied. Run it in Terminal.")));
}

void TMBAssistantInspector::copyClientConfiguration()
{
    if (refuseTranslocated())
        return;
    QGuiApplication::clipboard()->setText(
        text(Loftra::TMBAssistantClientConfiguration(executablePath().toStdString())));
    showConnectMessage(afterConnecting(QStringLiteral("Configuration copied. Add it to the client's MCP settings.")));
}

void TMBAssistantInspector::addToClaudeDesktop()
{
    if (refuseTranslocated())
        return;
    const std::filesystem::path folder = Loftra::TMBAssistantClaudeDesktopConfigurationFolder(Loftra::TMBMCPHomeDirectory());
    // If the client's folder does not exist yet, the panel starts in its parent, so that it opens
    // on a real place.
    const QString start = QString::fromStdString((QFileInfo(QString::fromStdString(folder.string())).isDir()
                                                      ? folder
                                                      : folder.parent_path())
                                                     .string());
    // The panel does not block, so the pane may be destroyed before an answer comes; a cancelled
    // panel changes nothing, not even the message.
    const QPointer<TMBAssistantInspector> self(this);
    chooseFile_(window(), start, [self](std::optional<QString> chosen) {
        if (!self || !chosen)
            return;
        QString file = *chosen;
        // A folder is a valid choice while the file does not exist. The file name the panel
        // suggests is then added to it, so choosing "/x/Claude" gives a file inside that folder.
        if (QFileInfo(file).isDir())
            file = QDir(file).filePath(QString::fromStdString(std::string(Loftra::TMBAssistantClaudeDesktopFileName)));
        const std::optional<std::string> failure = Loftra::TMBAssistantMergeClaudeDesktopConfiguration(
            std::filesystem::path(file.toStdString()), self->executablePath().toStdString());
        // No value means success. A failure may carry an empty text, which gets a general sentence
        // so that the message is not hidden.
        if (!failure)
            return self->showConnectMessage(self->afterConnecting(QStringLiteral("Added. Restart Claude Desktop.")));
        self->showConnectMessage(failure->empty() ? QStringLiteral("The configuration could not be changed.")
                                                  : text(*failure));
    });
}

void TMBAssistantInspector::showProposalResult(const QString& message)
{
    proposalMessage_->setText(message);
    proposalMessage_->setVisible(!message.isEmpty());
}

// Without a part the whole proposal is accepted. The review signals a refusal by throwing, and its
// text is shown in the pane, so nothing escapes into Qt's click handling.
void TMBAssistantInspector::acceptProposal(const std::string& uuid, std::optional<std::uint64_t> part)
{
    const std::shared_ptr<Loftra::TMBProposal> proposal = listedProposal(uuid);
    if (!proposal)
        return showProposalResult(noLongerPending);
    try {
        // Using document_ unchecked relies on listedProposal having found the proposal in it. A
        // warning comes with an accepted change, not a refused one; with no warning the previous
        // message is cleared.
        const std::optional<std::string> warning =
            part ? document_->review().acceptPart(proposal, *part) : document_->review().acceptAllParts(proposal);
        showProposalResult(warning ? text(*warning) : QString());
    } catch (const std::exception& refusal) {
        const QString sentence = QString::fromUtf8(refusal.what());
        showProposalResult(sentence.isEmpty() ? noLongerPending : sentence);
    }
}

// Follows acceptProposal, but rejecting yields no warning, so success only clears the message.
void TMBAssistantInspector::rejectProposal(const std::string& uuid, std::optional<std::uint64_t> part)
{
    const std::shared_ptr<Loftra::TMBProposal> proposal = listedProposal(uuid);
    if (!proposal)
        return showProposalResult(noLongerPending);
    try {
        if (part)
            document_->review().rejectPart(proposal, *part);
        else
            document_->review().rejectAllParts(proposal);
        showProposalResult(QString());
    } catch (const std::exception& refusal) {
        const QString sentence = QString::fromUtf8(refusal.what());
        showProposalResult(sentence.isEmpty() ? noLongerPending : sentence);
    }
}

void TMBAssistantInspector::showProposalPart(const std::string& uuid, std::uint64_t part)
{
    auto* writing = dynamic_cast<TMBWritingWindow*>(window());
    // The order matters: the window is asked to reveal the part only once the proposal is known to
    // be listed. A different kind of window, a proposal that is gone and a part that cannot be
    // revealed all end in the same sentence.
    if (writing && listedProposal(uuid) && writing->revealProposal(uuid, part))
        return showProposalResult(QString());
    showProposalResult(QStringLiteral("This change is not shown in the page. Leave Focus to see it."));
}

// The pane is made on the first call for a window and reused afterwards, so its subscriptions and
// last messages survive a change of document. It is installed before it gets the document.
void TMBShowAssistantDocument(TMBWritingWindow& window, TMBWritingDocument* document)
{
    auto* pane = dynamic_cast<TMBAssistantInspector*>(window.assistantPane());
    if (!pane) {
        pane = new TMBAssistantInspector;
        window.installAssistantPane(pane);
    }
    pane->setDocument(document);
}

} // namespace TMB
