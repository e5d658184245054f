#pragma once
// A change made to the file by another program while the document was edited, offered to the writer
// as a proposal: the baseline as base, the whole baseline as range, the bytes on disk as replacement.
// The full proposal (parts, rebase, review in the page) comes with the proposal subsystem; this
// record carries what the document decides with.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace TMB {

struct TMBFileProposal {
    QByteArray baseData;
    std::uint64_t rangeLength = 0; // the baseline's length in UTF-16 units
    QByteArray replacementData;
    int sourceKind = 1;
    QString sourceName = QStringLiteral("File on disk");
    QString sourceVersion; // the file's modification date in ISO 8601, or empty
    QString actionName = QStringLiteral("Changes on Disk");
};

} // namespace TMB
