// The source-changes summary and diff text, from the change hunks of the two texts.

#include "TMBCore/window/TMBSourceChanges.h"

#include "TMBCore/markdown/TMBChangeHunks.h"

#include <optional>
#include <string_view>
#include <vector>

namespace TMB {

namespace {

// The view borrows the array's storage, so the array must outlive it unchanged.
std::string_view bytesOf(const QByteArray& bytes)
{
    return {bytes.constData(), std::size_t(bytes.size())};
}

bool isLineTerminator(QChar unit)
{
    const char16_t code = unit.unicode();
    return code == u'\n' || code == u'\r' || code == u'\u0085' || code == u'\u2028' || code == u'\u2029';
}

// The line at `start`: where its contents end and where the next line starts.
struct LineRange {
    // Equal to `end` only when the text stops without a terminator.
    qsizetype contentsEnd = 0;
    qsizetype end = 0;
};

// For "a\r\nb", start 0 gives contentsEnd 1 and end 3, because CR LF counts as one terminator;
// start 3 gives 4 and 4. Callers keep `start` below the text's size, so `end` always moves past it
// and their loops finish.
LineRange lineAt(QStringView text, qsizetype start)
{
    qsizetype position = start;
    while (position < text.size() && !isLineTerminator(text[position]))
        ++position;
    LineRange line{.contentsEnd = position, .end = position};
    if (position < text.size()) {
        const bool crlf = text[position] == u'\r' && position + 1 < text.size() && text[position + 1] == u'\n';
        line.end = position + (crlf ? 2 : 1);
    }
    return line;
}

// The hunk's range is applied in UTF-16 units of the decoded baseline, not in bytes. The result
// points into `base`, which has to stay alive while it is used.
QStringView hunkBase(QStringView base, const Loftra::TMBChangeHunk& hunk)
{
    return base.mid(qsizetype(hunk.range.location), qsizetype(hunk.range.length));
}

QString hunkData(const Loftra::TMBChangeHunk& hunk)
{
    return QString::fromUtf8(hunk.data.data(), qsizetype(hunk.data.size()));
}

} // namespace

// A terminator closes a line and opens no new one: "a\nb" counts 2, "a\n" counts 1 and an empty
// text 0.
std::size_t TMBSourceLineCount(QStringView text)
{
    std::size_t lines = 0;
    for (qsizetype start = 0; start < text.size(); start = lineAt(text, start).end)
        ++lines;
    return lines;
}

QString TMBSourceChangesTitle(const QByteArray& baseline, const QByteArray& current)
{
    if (baseline == current)
        return TMBUnchangedTitle;
    const std::optional<std::vector<Loftra::TMBChangeHunk>> hunks =
        Loftra::TMBReviewedMarkdownChanges(bytesOf(baseline), bytesOf(current));
    // No result means the texts could not be compared, which is different from an empty list of
    // hunks.
    if (!hunks)
        return QStringLiteral("Changed");
    const QString base = QString::fromUtf8(baseline);
    std::size_t added = 0;
    std::size_t removed = 0;
    // A replaced line counts on both sides: a hunk that turns two lines into three adds 3 to
    // `added` and 2 to `removed`.
    for (const Loftra::TMBChangeHunk& hunk : *hunks) {
        removed += TMBSourceLineCount(hunkBase(base, hunk));
        added += TMBSourceLineCount(hunkData(hunk));
    }
    return QStringLiteral("+%1 −%2 lines").arg(added).arg(removed);
}

// Each line ends in a plain line feed in the output, whatever ended it in the text. With prefix
// '-', "a\r\nb" becomes "-a" and "-b", followed by the no-newline marker because "b" has no
// terminator. An empty text appends nothing.
void TMBAppendSourceLines(QString& output, QStringView text, QChar prefix)
{
    for (qsizetype start = 0; start < text.size();) {
        const LineRange line = lineAt(text, start);
        output += prefix;
        output += text.mid(start, line.contentsEnd - start);
        output += u'\n';
        if (line.contentsEnd == line.end)
            output += QStringLiteral("\\ No newline at end of file\n");
        start = line.end;
    }
}

QString TMBSourceChangesText(const QByteArray& baseline, const QByteArray& current, const QString& name)
{
    const std::optional<std::vector<Loftra::TMBChangeHunk>> hunks =
        Loftra::TMBReviewedMarkdownChanges(bytesOf(baseline), bytesOf(current));
    if (!hunks)
        return QStringLiteral("The Markdown cannot be compared as UTF-8 text.");
    if (hunks->empty())
        return QStringLiteral("The Markdown is byte-for-byte identical to the file as opened or last saved.");
    const QString base = QString::fromUtf8(baseline);
    QString text = QStringLiteral("--- %1 (opened or last saved)\n+++ %1 (current)\n").arg(name);
    for (const Loftra::TMBChangeHunk& hunk : *hunks) {
        text += QStringLiteral("@@ %1 @@\n").arg(QString::fromStdU16String(hunk.label));
        // Removed lines come before added ones. A pure insertion has an empty base range, so it
        // yields '+' lines alone.
        TMBAppendSourceLines(text, hunkBase(base, hunk), u'-');
        TMBAppendSourceLines(text, hunkData(hunk), u'+');
    }
    return text;
}

} // namespace TMB
