/*
 * Lets tests drive the workspace controller without a user. Workspace starts the Qt test
 * application, gives the controller a ScriptedPanels and keeps a plain pointer to it, through
 * which a test queues answers and reads what was asked. Panel methods that take a done callback
 * call it before they return, so answers have to be queued before the command is sent. Workspace
 * does not install FixedIdentityHistory; a test that wants it has to do that itself.
 */
#pragma once
// A workspace controller whose panels answer at once, and a temporary folder for files.

#include "TMBCore/workspace/TMBDocumentPanels.h"
#include "TMBCore/workspace/TMBHistoryStore.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"
#include "support/QtTestApplication.h"

#include <QFile>
#include <QTemporaryDir>

#include <deque>

namespace TMB::Testing {

// Answers every question from queues the test fills, and records the alerts.
class ScriptedPanels final : public TMBDocumentPanels {
public:
    void chooseSaveLocation(QWidget*, const QString&, std::function<void(std::optional<QString>)> done) override
    {
        // With nothing queued the answer stays without a value, so an unplanned panel gives no
        // location and does not block the test.
        std::optional<QString> answer;
        if (!saveLocations.empty()) {
            answer = saveLocations.front();
            saveLocations.pop_front();
        }
        // Called after the pop, so a panel opened from inside done takes the next answer and not
        // this one again.
        done(answer);
    }
    void chooseNewItemLocation(QWidget* window, const TMBNewItemPanel& panel,
                               std::function<void(std::optional<QString>)> done) override
    {
        newItemPanels.push_back(panel);
        // Takes its answer from saveLocations too, so a test that meets both kinds of panel queues
        // the paths in the order the panels appear.
        chooseSaveLocation(window, panel.name, std::move(done));
    }
    void chooseOpenLocations(QWidget*, TMBOpenKind, std::function<void(QStringList)> done) override
    {
        // The list is not used up: each open panel gets the same files until the test sets others.
        done(openLocations);
    }
    void reviewClose(QWidget*, const QString& displayName, std::function<void(TMBCloseChoice)> done) override
    {
        reviewed.append(displayName);
        if (!closeChoices.empty()) {
            // Copied, because pop_front destroys the element before done receives it.
            const TMBCloseChoice choice = closeChoices.front();
            closeChoices.pop_front();
            done(choice);
            return;
        }
        done(closeChoice);
    }
    void presentError(QWidget*, const TMBDocumentError& error) override { errors.push_back(error); }
    void presentRecoverableError(QWidget*, const TMBDocumentError& error, const QString& suggestion,
                                 const QStringList& options, std::function<void(int)> done) override
    {
        // Recoverable alerts are kept here as well as in recoveries, so an empty errors list rules
        // out both kinds.
        errors.push_back(error);
        recoveries.push_back({suggestion, options});
        // Runs after the alert is recorded and before it is answered, so a test can change things
        // in between. Calling an empty std::function would throw, hence the check.
        if (beforeRecovery)
            beforeRecovery();
        done(recoveryChoice);
    }
    void askText(QWidget*, const TMBQuestion& question, std::function<void(std::optional<QString>)> done) override
    {
        questions.push_back(question.message);
        // A queued element may itself be without a value, so a test can place a cancelled question
        // between two typed answers.
        std::optional<QString> answer;
        if (!texts.empty()) {
            answer = texts.front();
            texts.pop_front();
        }
        done(answer);
    }
    void confirm(QWidget*, const TMBQuestion& question, std::function<void(bool)> done) override
    {
        questions.push_back(question.message);
        done(confirmation);
    }

    std::deque<QString> saveLocations;
    std::vector<TMBNewItemPanel> newItemPanels;
    QStringList openLocations;
    // A review the test did not plan for is answered with cancel.
    TMBCloseChoice closeChoice = TMBCloseChoice::cancel;
    // Answered first, one per review, before closeChoice.
    std::deque<TMBCloseChoice> closeChoices;
    QStringList reviewed;
    std::vector<TMBDocumentError> errors;
    // The suggestion and options of each recoverable alert, and the option chosen in every one.
    std::vector<std::pair<QString, QStringList>> recoveries;
    int recoveryChoice = 1;
    std::function<void()> beforeRecovery; // runs while the alert is up
    // Typed answers of askText (none left: cancelled), the answer of confirm, the questions asked.
    std::deque<std::optional<QString>> texts;
    bool confirmation = true;
    // Filled by askText and confirm alike, so it keeps the order across both; only the message is
    // stored.
    QStringList questions;
};

// Every file has the same identity, so the server can reach a document without a document store.
class FixedIdentityHistory final : public TMBHistoryStore {
public:
    std::optional<QString> documentUUIDForFile(const QString&, std::optional<TMBDocumentError>&) override
    {
        // The path is ignored and error stays untouched. Two files get one UUID, so code that
        // tells documents apart by it would mix them up.
        return QStringLiteral("0A1B2C3D-0000-4000-8000-000000000001");
    }
    std::optional<QString> reconnectFileByText(const QString&, std::optional<TMBDocumentError>&) override
    {
        return std::nullopt;
    }
    bool bindDocumentUUID(const QString&, const QString&, std::optional<TMBDocumentError>&) override { return true; }
    std::optional<QString> assignNewDocumentUUID(const QString& path, std::optional<TMBDocumentError>& error) override
    {
        // A document given a new identity keeps the same UUID as before.
        return documentUUIDForFile(path, error);
    }
    bool recordSavedData(const QByteArray&, const QString&, const QString&, const std::optional<QString>&,
                         std::optional<TMBDocumentError>&) override
    {
        // Reports success without storing anything, so no version can be read back from here.
        return true;
    }
};

struct Workspace {
    Workspace()
    {
        qtTestApplication();
        auto scripted = std::make_unique<ScriptedPanels>();
        // Taken before the move, which leaves scripted null.
        panels = scripted.get();
        controller.setPanels(std::move(scripted));
    }

    QString write(const QString& name, const QByteArray& bytes) const
    {
        // Missing parent folders are not created, so they have to exist first. An existing file is
        // overwritten, and the QFile destructor flushes and closes it before the caller goes on.
        const QString path = folder.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    static QByteArray read(const QString& path)
    {
        // A file that cannot be opened gives an empty array, so a missing file shows up as a
        // failed comparison of its contents.
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    // Declared before the controller and so destroyed after it: the files still exist while the
    // controller is torn down.
    QTemporaryDir folder;
    TMBWorkspaceController controller;
    // Owned by the controller, so it is valid only as long as the controller keeps these panels.
    ScriptedPanels* panels = nullptr;
};

} // namespace TMB::Testing
