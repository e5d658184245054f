// The disk status in the status line: it takes the line, yields to a notice of the current revision,
// and clears only itself.

#include "TMBCore/window/TMBDiskStatus.h"

#include <gtest/gtest.h>

namespace TMB {
namespace {

TEST(DiskStatusTest, TheDiskStatusTakesTheLineAndClearsOnlyItself)
{
    const QString disk = QStringLiteral("File changed on disk");
    const QString other = QStringLiteral("Reloaded changes saved by another editor.");
    const TMBWindowNotice notice{.text = QStringLiteral("Copied."), .revision = 7};
    struct Case {
        const char* name;
        std::optional<TMBWindowNotice> notice;
        QString diskStatus;
        QString current;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        {"a pending change on disk shows", std::nullopt, disk, other, disk},
        {"a notice of this revision keeps the line", notice, disk, notice.text, std::nullopt},
        {"resolved: the disk status clears", std::nullopt, QString(), disk, QString()},
        {"resolved: another message stays", std::nullopt, QString(), other, std::nullopt},
        {"an older notice yields", TMBWindowNotice{.text = notice.text, .revision = 6}, disk, notice.text, disk},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(TMBStatusForDiskStatus(test.notice, 7, test.diskStatus, test.current), test.expected);
    }
}

} // namespace
} // namespace TMB
