// Handing a launch's files to the running instance: the paths arrive whole, and a launch whose
// files nobody took (no instance, or one that quits before taking them) learns so and opens them
// itself.

#include "TMBCore/workspace/TMBSingleInstance.h"
#include "tests/support/QtTestApplication.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace TMB {
namespace {

// Runs a hand-off on a thread of its own (it waits for the answer) while this thread's event loop
// lets the listener answer; the hand-off's result.
bool handOffWhileServing(const QStringList& paths)
{
    std::future<bool> result = std::async(std::launch::async, [paths] { return TMBSingleInstance::handOff(paths); });
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15000));
    return result.get();
}

TEST(SingleInstanceTest, TheRunningInstanceTakesTheLaunchsPaths)
{
    Testing::qtTestApplication();
    TMBSingleInstance instance;
    std::vector<QStringList> received;
    ASSERT_TRUE(instance.listen([&](const QStringList& paths) { received.push_back(paths); }));
    const QStringList cases[] = {
        {QStringLiteral("/tmp/a.md"), QStringLiteral("/tmp/notes folder/b \xC3\xA9.md")},
        {},
        {QStringLiteral("/one.md")},
    };
    for (const QStringList& paths : cases) {
        SCOPED_TRACE(paths.join(", ").toStdString());
        received.clear();
        EXPECT_TRUE(handOffWhileServing(paths));
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received.front(), paths);
    }
}

TEST(SingleInstanceTest, ALaunchWhosePathsNobodyTookOpensThemItself)
{
    Testing::qtTestApplication();
    EXPECT_FALSE(TMBSingleInstance::handOff({QStringLiteral("/tmp/a.md")})) << "no instance listens";

    // An instance that accepts the connection but quits before it takes the paths.
    QLocalServer quitting;
    QLocalServer::removeServer(TMBSingleInstance::socketPath());
    ASSERT_TRUE(quitting.listen(TMBSingleInstance::socketPath()));
    QObject::connect(&quitting, &QLocalServer::newConnection, [&] {
        QLocalSocket* socket = quitting.nextPendingConnection();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
            socket->readAll();
            socket->disconnectFromServer();
        });
    });
    EXPECT_FALSE(handOffWhileServing({QStringLiteral("/tmp/a.md")}));
}

TEST(SingleInstanceTest, AQuittingInstanceTakesNoMorePaths)
{
    Testing::qtTestApplication();
    TMBSingleInstance instance;
    std::atomic<int> received = 0;
    ASSERT_TRUE(instance.listen([&](const QStringList&) { ++received; }));
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    EXPECT_FALSE(handOffWhileServing({QStringLiteral("/tmp/a.md")}));
    EXPECT_EQ(received, 0);
}

} // namespace
} // namespace TMB
