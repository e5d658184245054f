// A soak of saving: child processes edit and save one document again and again, write over it as
// other programs do between their saves (in place, by rename, bytes that are not UTF-8, a move), and
// are killed with SIGKILL at random moments. Afterwards every text that a save or another program
// finished putting on disk is in the file, in a sibling that keeps unreadable bytes, or in the
// history, and the history database is whole.
//
// Each writer logs the hash of a text once it is on disk; the check runs after one last child has
// opened the document (taking in what an interrupted save left) and recorded every queued version.
// CI runs about 50 saves in a few seconds; TMB_SOAK_SAVES=200 (or more) gives the longer run.

#include "TMBCore/history/TMBHistory.h"
#include "TMBCore/workspace/TMBDiskBytesKeeper.h"
#include "TMBCore/workspace/TMBDocumentStoreHistory.h"
#include "TMBCore/workspace/TMBFileReplacement.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace TMB {
namespace {

using namespace std::chrono_literals;

constexpr const char* folderVariable = "TMB_SOAK_FOLDER";
constexpr const char* finalVariable = "TMB_SOAK_FINAL";
// A child creates this file in the soak's folder once its document is open: kills are timed from
// then, so a slow start on a busy machine does not use up a child's time.
constexpr const char* readyFile = "/ready";

std::string hashOf(const QByteArray& bytes)
{
    return Loftra::TMBContentHash(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Appends one logged hash and flushes it: a line is only ever written whole before a kill.
void logWritten(const QString& folder, const QByteArray& bytes)
{
    const std::string line = hashOf(bytes) + "\n";
    const int log = ::open(QFile::encodeName(folder + "/written.log").constData(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    (void)!::write(log, line.data(), line.size());
    ::fsync(log);
    ::close(log);
}

// The document's file: the one Markdown file of the folder (it may have been moved).
QString documentFile(const QString& documents)
{
    const QStringList names = QDir(documents).entryList({QStringLiteral("*.md")}, QDir::Files);
    return names.isEmpty() ? QString() : QDir(documents).filePath(names.front());
}

void writeInPlace(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

// Another program saving carefully: a new file with the old one's identity, renamed over it.
void writeByRename(const QString& path, const QByteArray& bytes)
{
    const QString temporary = QFileInfo(path).absoluteDir().filePath(QStringLiteral("outside.tmp"));
    writeInPlace(temporary, bytes);
    if (const auto identity = TMBReadFileAttribute(path, TMBDocumentIdentityAttribute))
        TMBWriteFileAttribute(temporary, TMBDocumentIdentityAttribute, *identity);
    ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData());
}

// One child: opens the document and edits, saves and writes over it until it is killed (or, as the
// final child, only opens it and records every queued version).
TEST(SaveSoakChild, EditsAndSavesUntilKilled)
{
    const QByteArray folder = qgetenv(folderVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "Run by SaveSoak as a child process.";
    Testing::Workspace workspace;
    const QString documents = QString::fromUtf8(folder) + QStringLiteral("/documents");
    auto store = Loftra::TMBDocumentStore::open((folder + "/history").toStdString());
    TMBDocumentStoreHistory history(store);
    QString path = documentFile(documents);
    if (path.isEmpty()) {
        path = documents + QStringLiteral("/soak.md");
        writeInPlace(path, "Start\n");
        logWritten(QString::fromUtf8(folder), "Start\n");
    }
    auto* document = new TMBWritingDocument(&history);
    workspace.controller.addDocument(document);
    TMBDocumentError error;
    if (!document->readFromFile(path, TMBMarkdownDocumentType, &error)) {
        // Bytes a killed child could not yet keep: the writer keeps them aside and starts afresh.
        ASSERT_TRUE(TMBKeepDiskBytesBeside(path, contents(path)).has_value());
        writeInPlace(path, "Start again\n");
        logWritten(QString::fromUtf8(folder), "Start again\n");
        ASSERT_TRUE(document->readFromFile(path, TMBMarkdownDocumentType, &error));
    }
    document->setFilePath(path);
    writeInPlace(QString::fromUtf8(folder + readyFile), "");
    if (qEnvironmentVariableIsSet(finalVariable)) {
        ASSERT_TRUE(history.waitForQueuedVersions(60s));
        return;
    }
    std::mt19937 random(unsigned(::getpid()));
    for (int step = 0;; ++step) {
        const QByteArray current = document->sessionMarkdownData();
        const QByteArray line = QStringLiteral("line %1 of %2\n").arg(step).arg(::getpid()).toUtf8();
        document->applyMarkdownData(line, std::uint64_t(QString::fromUtf8(current).size()), 0, current,
                                    QStringLiteral("Edit Markdown"), &error);
        if (random() % 4 == 0) {
            const QString file = document->filePath();
            const QByteArray outside = QStringLiteral("outside %1 of %2\n").arg(step).arg(::getpid()).toUtf8();
            switch (random() % 4) {
            case 0:
                writeInPlace(file, outside);
                logWritten(QString::fromUtf8(folder), outside);
                break;
            case 1:
                writeByRename(file, outside);
                logWritten(QString::fromUtf8(folder), outside);
                break;
            case 2:
                writeInPlace(file, "Caf\xe9 " + outside);
                logWritten(QString::fromUtf8(folder), "Caf\xe9 " + outside);
                break;
            default:
                ::rename(QFile::encodeName(file).constData(),
                         QFile::encodeName(documents + QStringLiteral("/moved %1.md").arg(step)).constData());
                break;
            }
            QTest::qWait(300); // the change notice settles and reaches the document
        }
        // A save refused because of a change on disk is tried again, as the writer would.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (document->saveToPath(document->filePath(), TMBSaveOperation::save, &error)) {
                logWritten(QString::fromUtf8(folder), document->sessionMarkdownData());
                break;
            }
        }
    }
}

int runChild(const std::string& folder, bool final, std::chrono::milliseconds killAfter)
{
    const std::string filter = "--gtest_filter=SaveSoakChild.*";
    char program[] = "/proc/self/exe";
    char* arguments[] = {program, const_cast<char*>(filter.c_str()), nullptr};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    environment.push_back(std::string(folderVariable) + "=" + folder);
    if (final)
        environment.push_back(std::string(finalVariable) + "=1");
    std::vector<char*> pointers;
    for (std::string& entry : environment)
        pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    // The children's own test output would only repeat the soak's.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, program, &quiet, nullptr, arguments, pointers.data());
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0)
        return -1;
    if (!final) {
        const std::string ready = folder + readyFile;
        const auto startedBy = std::chrono::steady_clock::now() + 60s;
        int status = 0;
        while (::access(ready.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < startedBy) {
            if (::waitpid(child, &status, WNOHANG) == child)
                return status;
            std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(killAfter);
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

TEST(SaveSoak, EveryTextPutOnDiskIsInTheFileOrTheHistoryAfterKillsAtRandomMoments)
{
    if (!qEnvironmentVariableIsEmpty(folderVariable))
        GTEST_SKIP() << "A child runs only its own part.";
    Testing::Workspace workspace;
    const QString folder = workspace.folder.path();
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("documents")));
    if (!TMBWriteFileAttribute(workspace.write(QStringLiteral("probe"), ""), "user.probe", "1"))
        GTEST_SKIP() << "The temporary folder's file system keeps no user extended attributes.";
    const int wantedSaves =
        qEnvironmentVariableIsSet("TMB_SOAK_SAVES") ? qEnvironmentVariableIntValue("TMB_SOAK_SAVES") : 50;
    std::mt19937 random(20261216);
    const auto loggedCount = [&] {
        std::ifstream log((folder + "/written.log").toStdString());
        return int(std::count(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>(), '\n'));
    };
    const std::string ready = (folder + QString::fromUtf8(readyFile)).toStdString();
    int children = 0;
    while (loggedCount() < wantedSaves && children < wantedSaves) {
        // Counted from the open document: kills land in edits, saves and other programs' writes.
        const auto killAfter = std::chrono::milliseconds(random() % 250);
        ::unlink(ready.c_str());
        runChild(folder.toStdString(), false, killAfter);
        ++children;
    }
    const int finalStatus = runChild(folder.toStdString(), true, 0ms);
    ASSERT_TRUE(WIFEXITED(finalStatus) && WEXITSTATUS(finalStatus) == 0) << "the final child failed";

    std::set<std::string> kept;
    const QDir documents(folder + QStringLiteral("/documents"));
    for (const QString& name : documents.entryList(QDir::Files | QDir::Hidden)) {
        if (name.endsWith(QStringLiteral(".md")) || name.endsWith(QStringLiteral(".orig")))
            kept.insert(hashOf(contents(documents.filePath(name))));
    }
    auto store = Loftra::TMBDocumentStore::open((folder + "/history").toStdString());
    for (const Loftra::TMBLocalDocument& known : store->localDocuments()) {
        for (const Loftra::TMBSavedVersionSummary& version : store->savedVersionSummariesForDocumentUUID(known.uuid))
            kept.insert(version.hash);
    }
    std::ifstream log((folder + "/written.log").toStdString());
    int checked = 0;
    for (std::string hash; std::getline(log, hash); ++checked)
        EXPECT_TRUE(kept.count(hash)) << "text " << checked << " put on disk is neither in the file nor kept";
    std::cout << "Soak: " << children << " children killed, " << checked << " texts put on disk, all checked.\n";
    EXPECT_GE(checked, wantedSaves / 2);

    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open((folder + "/history/DocumentHistory.sqlite").toUtf8().constData(), &database), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(database, "PRAGMA integrity_check", -1, &check, nullptr);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(database);
}

} // namespace
} // namespace TMB
