#pragma once
// How far the Markdown in the editor has moved from the file as opened or last saved: the footer's
// summary ("Unchanged", "+3 −1 lines", or "Changed" when the texts cannot be compared as UTF-8) and the
// unified diff text of the Source Changes sheet. Plain functions of two byte strings: the window runs
// the summary off the main thread.

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstddef>

namespace TMB {

inline const QString TMBUnchangedTitle = QStringLiteral("Unchanged");

// The lines of a text: as many as line starts (an empty text has none; a final terminator ends the last line).
std::size_t TMBSourceLineCount(QStringView text);

QString TMBSourceChangesTitle(const QByteArray& baseline, const QByteArray& current);

// Appends each line of `text` with the prefix, any terminator written as one line feed, and the marker
// "\ No newline at end of file" after a last line without one.
void TMBAppendSourceLines(QString& output, QStringView text, QChar prefix);

// The sheet's text for the document named `name`.
QString TMBSourceChangesText(const QByteArray& baseline, const QByteArray& current, const QString& name);

} // namespace TMB
