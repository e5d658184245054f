// Opening a document whose text fits in memory but whose page does not: the application, run in a
// child process under a limited address space, shows the window with a sentence in its status line,
// keeps the whole text and ends normally instead of aborting.

#include "TMBCore/views/widgets/TMBWritingInputView.h"
#include "support/RepeatedText.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Hard-wrapped prose with a link in every paragraph: its page takes several tens of bytes per byte of
// text, its session about ten.
const std::string paragraph = "A writer keeps notes on [the long walk](https://example.org/walk) each evening,\n"
                              "and the lines wrap by hand where the plain editor of the day ended them,\n"
                              "so that every paragraph holds several short lines of ordinary prose.\n\n";

TEST(OpeningOutOfMemory, RefusesThePageAndKeepsTheText)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("large.md"));
    // 6 MiB: the session fits in the child's headroom of 192 MiB, a page of twenty-five bytes per byte of text
    // would not.
    const std::string markdown = Testing::repeated(paragraph, (std::size_t{6} << 20) / paragraph.size());
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(markdown.data(), qint64(markdown.size()));
    }
    QProcess child;
    child.start(QStringLiteral(TMB_OPEN_WITHIN_ADDRESS_LIMIT), {path, QStringLiteral("192")});
    ASSERT_TRUE(child.waitForFinished(240000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << child.readAllStandardError().toStdString();
    EXPECT_EQ(child.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0].toStdString(), TMBLayoutOutOfMemoryMessage);
    EXPECT_EQ(lines[1].toULongLong(), markdown.size()); // ASCII: one unit per byte
}

} // namespace
} // namespace TMB
