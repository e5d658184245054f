// The sample-project sheet: the name trimmed, invalid names and names of files disabling the default
// button, an existing folder offered to be opened as it is, Return and Escape.

#include "Tambrel2/SampleProjectSheet.h"
#include "support/QtTestApplication.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace TMB {
namespace {

// Drives one sheet through its whole life over a temporary folder that holds a folder and a file.
// Typed names run through a table that checks the button's label, its enabled state and the status
// line after each change. The two callbacks only record into `confirmed` and `cancelled`, which
// the key presses at the end read, so those checks depend on the order in which the keys are sent.
TEST(SampleProjectSheetTest, TheDefaultButtonFollowsTheName)
{
    // Qt needs its application object before the first widget is made.
    Testing::qtTestApplication();
    QTemporaryDir folder;
    QDir(folder.path()).mkdir(QStringLiteral("Tambrel Sample"));
    // Opening for writing creates the empty file; the temporary QFile closes at the end of the
    // statement and leaves it on disk.
    QFile(QDir(folder.path()).filePath(QStringLiteral("taken"))).open(QIODevice::WriteOnly);
    QStringList confirmed;
    int cancelled = 0;
    const std::unique_ptr<QWidget> sheet(makeSampleProjectSheet(
        folder.path(), QStringLiteral("~/Documents/Tambrel"), [&](const QString& name) { confirmed.append(name); },
        [&] { ++cancelled; }));
    sheet->show();
    auto* name = sheet->findChild<QLineEdit*>(QStringLiteral("TMBSampleFolderName"));
    auto* confirm = sheet->findChild<QPushButton*>(QStringLiteral("TMBSampleConfirm"));
    auto* status = sheet->findChild<QLabel*>(QStringLiteral("TMBSampleFolderStatus"));
    ASSERT_TRUE(name && confirm && status);

    const struct {
        const char* name;
        const char* typed;
        const char* button;
        bool enabled;
        const char* status; // empty: hidden
    } cases[] = {
        {"an existing folder", "Tambrel Sample", "Open Existing", true,
         "A folder named “Tambrel Sample” already exists there. It will be opened as it is."},
        {"blanks around a folder's name", "  Tambrel Sample ", "Open Existing", true,
         "A folder named “Tambrel Sample” already exists there. It will be opened as it is."},
        {"a file", "taken", "Copy and Open", false, "A file named “taken” already exists there. Choose another name."},
        {"a free name", "Mine", "Copy and Open", true, ""},
        {"only blanks", "   ", "Copy and Open", false, ""},
        {"a full stop first", ".hidden", "Copy and Open", false, ""},
        {"a slash", "a/b", "Copy and Open", false, ""},
        {"a colon", "a:b", "Copy and Open", false, ""},
    };
    // The sheet is reused, so a row also tests leaving the state before it: “Mine” after “taken”
    // must enable the button again and hide the message.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        name->setText(QString::fromUtf8(testCase.typed));
        EXPECT_EQ(confirm->text(), QString::fromUtf8(testCase.button));
        EXPECT_EQ(confirm->isEnabled(), testCase.enabled);
        // A hidden label counts as an empty text here, whatever it still holds.
        EXPECT_EQ(status->isVisibleTo(sheet.get()) ? status->text() : QString(), QString::fromUtf8(testCase.status));
    }

    name->setText(QStringLiteral("a:b"));
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(confirmed.isEmpty());
    name->setText(QStringLiteral("  Mine "));
    QTest::keyClick(name, Qt::Key_Return);
    // Exactly one entry: the Return on “a:b” added nothing, and the blanks around “Mine” are gone.
    EXPECT_EQ(confirmed, QStringList({"Mine"}));
    QTest::keyClick(name, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
}

} // namespace
} // namespace TMB
