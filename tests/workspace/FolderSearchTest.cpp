// Find in folder: Unicode case-insensitive hits mapped back to the exact original characters, the
// byte test that keeps files without the query undecoded, snippets, a fixture project (what is
// searched and skipped, line numbers, offsets, status lines, the record cap) and the search object
// (blank queries, superseded and cancelled searches, files changed while searching).

#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBFindInFolderController.h"
#include "TMBCore/workspace/TMBFindResultView.h"
#include "TMBCore/workspace/TMBFoldedFinder.h"
#include "TMBCore/workspace/TMBFolderDocument.h"
#include "TMBCore/workspace/TMBFolderSearch.h"
#include "TMBCore/workspace/TMBProjectFilesSidebar.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include "tests/workspace/WorkspaceTestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace TMB {
namespace {

using namespace Qt::StringLiterals;

// Returns the hits as pairs of start and length, counted in UTF-16 units of the original text, not
// of its folded form. Each text with a hit also checks the byte test, which must not have ruled
// that text out.
std::vector<std::pair<qsizetype, qsizetype>> hitsOf(const QString& query, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    const TMBUtf8Facts facts = TMBExamineUtf8(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    const TMBFoldedFinder finder(query);
    std::vector<std::pair<qsizetype, qsizetype>> hits;
    finder.forEachHit(text, facts, [&](TMBTextHit hit) -> std::optional<qsizetype> {
        hits.emplace_back(hit.start, hit.length);
        // The returned position is where the search goes on. After the hit at 6 with length 5 in
        // "Hello WORLD, world" it continues at 11 and finds the next one at 13, so hits do not
        // overlap.
        return hit.start + hit.length;
    });
    // The byte test may say yes wrongly, never no.
    if (!hits.empty()) {
        EXPECT_TRUE(finder.mayOccurIn(std::string_view(bytes.constData(), std::size_t(bytes.size())), facts));
    }
    return hits;
}

// Folding can change the number of characters, so a position in the folded text is not a position
// in the original. The rows check the way back, and that a hit starts and ends on whole original
// characters.
TEST(FoldedFinderTest, HitsCoverExactlyTheOriginalCharacters)
{
    using Hits = std::vector<std::pair<qsizetype, qsizetype>>;
    struct Case {
        const char* name;
        QString query;
        QString text;
        Hits hits;
    };
    const Case cases[] = {
        {"ASCII, any case", u"world"_s, u"Hello WORLD, world"_s, {{6, 5}, {13, 5}}},
        {"sharp s query finds ss", u"ß"_s, u"STRASSE"_s, {{4, 2}}},
        {"ss query finds the one sharp s", u"ss"_s, u"Straße"_s, {{4, 1}}},
        {"capital sharp s", u"strasse"_s, u"STRAẞE"_s, {{0, 6}}},
        {"half of a sharp s is no hit", u"s"_s, u"aßb"_s, {}},
        {"dotted capital I is i with a dot", u"i\u0307"_s, u"İstanbul"_s, {{0, 1}}},
        {"dotted capital I query", u"İs"_s, u"xi\u0307stanbul"_s, {{1, 3}}},
        {"plain i is not half of dotted I", u"i"_s, u"İ"_s, {}},
        {"a combining mark stays with its letter", u"cafe"_s, u"CAFE\u0301 cafe"_s, {{6, 4}}},
        {"letter and mark together", u"e\u0301"_s, u"CAFE\u0301"_s, {{3, 2}}},
        {"no normalisation", u"é"_s, u"cafe\u0301"_s, {}},
        {"astral letters fold", u"\U00010428y"_s, u"x\U00010400Y"_s, {{1, 3}}},
        {"astral text before an ASCII hit", u"ab"_s, u"\U0001F600AB"_s, {{2, 2}}},
        {"Kelvin sign is k", u"k"_s, u"5 \u212A"_s, {{2, 1}}},
        {"long s is s", u"sun"_s, u"\u017Fun"_s, {{0, 3}}},
        {"a ligature is whole or nothing", u"ffi"_s, u"o\uFB03ce"_s, {{1, 1}}},
        {"part of a ligature is no hit", u"f"_s, u"o\uFB03ce"_s, {}},
        {"Greek final sigma", u"ΟΔΟΣ"_s, u"οδος"_s, {{0, 4}}},
        {"leading blank searched", u" end"_s, u"the end, weekend"_s, {{3, 4}}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(hitsOf(each.query, each.text), each.hits);
    }
}

// Text holding characters that fold into ASCII is still tested as bytes, over their foldings, so a
// project written with sharp s or ligatures is not decoded file by file.
TEST(FoldedFinderTest, TheByteTestReadsCharactersThatFoldIntoAscii)
{
    // The last field is the exact answer expected for these rows, including the refusals, which
    // are what spare a file from being decoded.
    struct Case {
        const char* name;
        QString query;
        QString text;
        bool may;
    };
    const Case cases[] = {
        {"absent word beside a sharp s", u"zebrafish"_s, u"Grüße aus der Straße"_s, false},
        {"sharp s as ss", u"STRASSE"_s, u"Grüße aus der Straße"_s, true},
        {"ligature inside a word", u"office"_s, u"the o\uFB03ce"_s, true},
        {"long s and Kelvin sign", u"sk"_s, u"\u017F\u212A"_s, true},
        {"capital sharp s, then text", u"ssx"_s, u"\u1E9Ex"_s, true},
        {"ligature st", u"first"_s, u"fir\uFB06"_s, true},
        {"a folding is not split across other characters", u"ffx"_s, u"\uFB00-x"_s, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const QByteArray bytes = each.text.toUtf8();
        // The view points into the byte array and owns nothing, so the array has to live as long
        // as the view is used.
        const std::string_view view(bytes.constData(), std::size_t(bytes.size()));
        const TMBUtf8Facts facts = TMBExamineUtf8(view);
        // Each row must contain a character that folds into ASCII, otherwise it would not exercise
        // the case this test is about.
        ASSERT_TRUE(facts.foldsIntoAscii);
        EXPECT_EQ(TMBFoldedFinder(each.query).mayOccurIn(view, facts), each.may);
    }
}

// Checks the facts that the finder is given along with the bytes. The rejected rows cover
// malformed UTF-8 and text holding a NUL, which is well-formed UTF-8 but is treated as not valid
// here.
TEST(FoldedFinderTest, ExaminesUtf8)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool valid;
        bool ascii;
        bool foldsIntoAscii;
    };
    // Some literals are split because a hex escape takes in each hex digit that follows: in one
    // piece, "\x9F" and "e" would be read as a single escape. The NUL row passes its length, 19,
    // since a plain C string would end after "text". "Cut short" lacks the third byte of its last
    // character.
    const Case cases[] = {
        {"ASCII", "plain text, long enough for words\n", true, true, false},
        {"accents", "caf\xC3\xA9", true, false, false},
        {"sharp s", "Stra\xC3\x9F" "e", true, false, true},
        {"ligature", "o\xEF\xAC\x83" "ce", true, false, true},
        {"Kelvin", "5 \xE2\x84\xAA", true, false, true},
        {"astral", "\xF0\x9F\x98\x80 smile", true, false, false},
        {"Latin-1", "caf\xE9", false, false, false},
        {"overlong", "\xC0\x80", false, false, false},
        {"surrogate", "\xED\xA0\x80", false, false, false},
        {"cut short", "ab\xE2\x84", false, false, false},
        {"NUL marks binary", QByteArray("text\0more text here", 19), false, false, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const TMBUtf8Facts facts =
            TMBExamineUtf8(std::string_view(each.bytes.constData(), std::size_t(each.bytes.size())));
        EXPECT_EQ(facts.valid, each.valid);
        // The other two facts are compared only for valid text; for the invalid rows their
        // expected values are mere fillers.
        if (each.valid) {
            EXPECT_EQ(facts.ascii, each.ascii);
            EXPECT_EQ(facts.foldsIntoAscii, each.foldsIntoAscii);
        }
    }
}

// A snippet takes up to 40 units before the hit and 120 after it, drops leading blanks and marks
// each cut with an ellipsis. Its own start and length must still pick out the hit within the
// shortened text.
TEST(FindSnippetTest, ShowsTheHitWithItsSurroundings)
{
    // 4 blanks and 66 letters put the hit at 70. The snippet starts at 30, inside the letters, so
    // text is cut off and the mark is needed.
    const QString far = QString(4, u' ') + QString(66, u'a') + u"HIT"_s + u" tail"_s;
    TMBFindLineRecord record = TMBFindSnippet(far, 70, 3);
    EXPECT_EQ(record.snippet, u"…"_s + QString(40, u'a') + u"HIT tail"_s);
    EXPECT_EQ(record.snippet.mid(record.snippetStart, record.snippetLength), u"HIT"_s);

    // The hit is at 20, less than 40 units into the line, so the snippet starts at the first
    // non-blank, unit 4, and the hit moves to 20 - 4 = 16.
    const QString near = QString(4, u' ') + QString(16, u'a') + u"HIT"_s;
    record = TMBFindSnippet(near, 20, 3);
    EXPECT_EQ(record.snippet, QString(16, u'a') + u"HIT"_s) << "from the first non-blank, no mark";
    EXPECT_EQ(record.snippetStart, 16);

    // 200 letters follow the hit, of which 120 are kept before the closing mark.
    const QString longLine = u"HIT"_s + QString(200, u'b');
    record = TMBFindSnippet(longLine, 0, 3);
    EXPECT_EQ(record.snippet, u"HIT"_s + QString(120, u'b') + u"…"_s);

    // The cut moves to whole characters: a mark before the start, an astral pair at the end.
    const QString marks = QString(60, u'x') + u"e\u0301"_s + QString(39, u'y') + u"HIT"_s + QString(119, u'z') +
                          u"\U0001F600 more"_s;
    const qsizetype hit = marks.indexOf(u"HIT"_s);
    ASSERT_EQ(hit - 40, 61) << "the unit 40 before the hit is the mark";
    // The start moves back from 61 to 60 to take in the e under the mark. The hit ends at 104, and
    // 120 units later, at 224, the cut would fall inside the pair at 223 and 224, so the end moves
    // on to 225.
    record = TMBFindSnippet(marks, hit, 3);
    EXPECT_TRUE(record.snippet.startsWith(u"…e\u0301"_s));
    EXPECT_TRUE(record.snippet.endsWith(u"\U0001F600…"_s));
    EXPECT_EQ(record.snippet.mid(record.snippetStart, record.snippetLength), u"HIT"_s);
}

// Gives each test a project path inside its own workspace. The constructor only works out the
// path; the folder appears with the first file written.
class FolderSearchTest : public ::testing::Test {
protected:
    FolderSearchTest() { root = QDir::cleanPath(workspace.folder.filePath(QStringLiteral("Project"))); }

    // Creates missing parent folders and replaces a file that already exists, which lets a test
    // rewrite one during a search. The file closes on return, so its bytes are on disk before a
    // search starts.
    QString write(const QString& relative, const QByteArray& bytes) const
    {
        const QString path = QDir(root).filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    Testing::Workspace workspace;
    QString root;
};

// Each file stands for one reason to be searched or skipped: suffix, encoding, NUL bytes, a
// leading dot, size, or being a link. They all hold "needle", so a file that is wrongly searched
// shows up in the list.
TEST_F(FolderSearchTest, SearchesTheProjectsTextDocuments)
{
    write("a.md", "# Title\nThe needle is here.\n");
    write("b/c.markdown", "needle, NEEDLE\r\nnothing\r\nagain Needle\r\n");
    write("b/d.txt", "\xE2\x80\xA8needle after a line separator\n");
    write("latin1.md", "needle caf\xE9\n");
    // The length is passed so that the two NULs after the word are written too.
    write("binary.md", QByteArray("needle\0\0", 8));
    write("image.png", "needle");
    write(".hidden.md", "needle");
    // The limit is 5 * 1024 * 1024 bytes and is inclusive. The word takes 6 of them, so this file
    // is exactly at the limit and the next is one byte over.
    write("exact.md", "needle" + QByteArray(5'242'880 - 6, 'x'));
    write("over.md", "needle" + QByteArray(5'242'881 - 6, 'x'));
    QDir outside(workspace.folder.path());
    {
        // The inner block closes this file before it is linked, so its text is on disk when the
        // search runs.
        QFile out(outside.filePath("out.md"));
        out.open(QIODevice::WriteOnly);
        out.write("needle outside");
    }
    // The target is a readable text document outside the project, and only the link lies inside.
    // Neither name may appear in the results.
    QFile::link(outside.filePath("out.md"), QDir(root).filePath("link.md"));

    const TMBFolderSearchOutcome outcome = TMBSearchFolder(root, u"needle"_s);
    QStringList files;
    for (const TMBFindResult& file : outcome.files)
        files.append(file.relative);
    EXPECT_EQ(files, (QStringList{"a.md", "b/c.markdown", "b/d.txt", "exact.md"}));
    // The total counts line records, not hits: 1 in a.md, 2 in c.markdown despite its three hits,
    // and 1 each in d.txt and exact.md.
    EXPECT_EQ(outcome.total, 5);
    EXPECT_EQ(TMBFindStatus(outcome), u"5 matches in 4 files"_s);

    const std::vector<TMBFindLineRecord>& crlf = outcome.files[1].matches;
    ASSERT_EQ(crlf.size(), 2u) << "two hits on one line make one record";
    EXPECT_EQ(crlf[0].line, 1u);
    EXPECT_EQ(crlf[1].line, 3u) << "CR LF ends one line";
    // Offsets count from the start of the file, with CR and LF as one unit each: 16 for the first
    // line, 9 for the second and 6 for "again " give 31 for the third line's hit.
    const QString text = u"needle, NEEDLE\r\nnothing\r\nagain Needle\r\n"_s;
    EXPECT_EQ(text.mid(qsizetype(crlf[1].offset), 6), u"Needle"_s);
    EXPECT_EQ(crlf[1].snippet.mid(crlf[1].snippetStart, crlf[1].snippetLength), u"Needle"_s);
    EXPECT_EQ(outcome.files[2].matches[0].line, 2u) << "U+2028 ends a line";
    EXPECT_EQ(outcome.files[0].matches[0].path, QDir(root).filePath("a.md"));
}

// Covers the singular, the empty and the plural wording. one.md is still there for the last
// search, so 1 + 2 lines give 3 matches.
TEST_F(FolderSearchTest, StatusLines)
{
    write("one.md", "a needle\n");
    EXPECT_EQ(TMBFindStatus(TMBSearchFolder(root, u"needle"_s)), u"1 match in 1 file"_s);
    EXPECT_EQ(TMBFindStatus(TMBSearchFolder(root, u"thread"_s)), u"No matches."_s);
    write("two.md", "needle\nneedle\n");
    EXPECT_EQ(TMBFindStatus(TMBSearchFolder(root, u"needle"_s)), u"3 matches in 2 files"_s);
}

TEST_F(FolderSearchTest, StopsAtTheRecordLimit)
{
    // The limit is 2000 records over the whole search. 1998 + 1 stays under it. 1999 + 1 reaches
    // it and counts as capped although no hit was left out, so capped means that the limit was
    // reached.
    struct Case {
        const char* name;
        int lines;
        qsizetype total;
        bool capped;
    };
    // The second file comes after the first in the listing and holds one more hit.
    const Case cases[] = {
        {"two short", 1998, 1999, false},
        {"reached with the second file", 1999, 2000, true},
        {"exactly the limit in the first", 2000, 2000, true},
        {"beyond", 2500, 2000, true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // This removes the root as well, so no file of the previous round is counted; the first
        // write creates it again.
        QDir(root).removeRecursively();
        QByteArray text;
        for (int line = 0; line < each.lines; ++line)
            text += "a hit\n";
        write("many.md", text);
        write("z-later.md", "hit\n");
        const TMBFolderSearchOutcome outcome = TMBSearchFolder(root, u"hit"_s);
        EXPECT_EQ(outcome.total, each.total);
        // With 2000 lines or more the first file uses up the limit, so the second gets no entry at
        // all, not even an empty one.
        EXPECT_EQ(outcome.files.size(), each.lines < 2000 ? 2u : 1u) << "nothing is searched after the limit";
        EXPECT_EQ(outcome.capped, each.capped);
        EXPECT_EQ(TMBFindStatus(outcome).startsWith(u"Showing the first 2000 matches"_s), each.capped);
    }
}

TEST_F(FolderSearchTest, BlankQueriesClearAtOnce)
{
    write("a.md", "needle\n");
    int updates = 0;
    bool searchingWhenToldSo = false;
    // The callback reads the object being declared here, so it must not run before that object is
    // built.
    TMBFolderSearch search([&] {
        ++updates;
        if (search.status() == u"Searching…"_s)
            searchingWhenToldSo = search.searching();
    });
    search.searchFor(u"needle"_s, root);
    EXPECT_EQ(search.status(), u"Searching…"_s);
    EXPECT_TRUE(searchingWhenToldSo) << "the update that says so already sees the search running";
    // Results arrive through the event loop, so the test has to wait in a way that keeps it
    // running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !search.searching(); }, 5000));
    EXPECT_EQ(search.results().size(), 1u);
    EXPECT_EQ(search.status(), u"1 match in 1 file"_s);

    // Counting starts again so that the blank query alone must give exactly one update, with no
    // wait in between.
    updates = 0;
    search.searchFor(u" \t "_s, root);
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(search.results().empty());
    EXPECT_TRUE(search.status().isEmpty());
    EXPECT_FALSE(search.searching()) << "no operation for blanks";
    search.searchFor(u"needle"_s, QString());
    EXPECT_TRUE(search.status().isEmpty()) << "no folder clears too";
}

// The many padded files give the first search enough work to be still under way when the second
// replaces it. The callback notes the hit text of the results at each update, so a late delivery
// from the first would leave "first" in the list.
TEST_F(FolderSearchTest, ANewerSearchSupersedesTheRunningOne)
{
    for (int file = 0; file < 300; ++file)
        write(QStringLiteral("f%1.md").arg(file), QByteArray(20'000, 'x') + "\nfirst second\n");
    std::vector<QString> statuses;
    QStringList shownHits;
    TMBFolderSearch watched([&] {
        statuses.push_back(watched.status());
        for (const TMBFindResult& file : watched.results())
            shownHits.append(file.matches.front().snippet.mid(file.matches.front().snippetStart,
                                                              file.matches.front().snippetLength));
    });
    watched.searchFor(u"first"_s, root);
    // No events are run between the two calls, so nothing the first search found can be shown
    // before the second takes over.
    watched.searchFor(u"second"_s, root);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watched.searching(); }, 10000));
    // A stray delivery from the first search would come late, and this gives it time to show up.
    QTest::qWait(50);
    EXPECT_EQ(watched.results().size(), 300u);
    EXPECT_FALSE(shownHits.contains(u"first"_s)) << "the superseded search delivers nothing";
    // Only one status may differ from "Searching…", and the next check shows that it is the last.
    // An end report from the first search would add another.
    EXPECT_EQ(std::size_t(std::count(statuses.begin(), statuses.end(), u"Searching…"_s)), statuses.size() - 1);
    EXPECT_EQ(statuses.back(), u"300 matches in 300 files"_s);

    // Going away during a search ends it without a delivery.
    auto early = std::make_unique<TMBFolderSearch>([] {});
    early->searchFor(u"first"_s, root);
    early.reset();
    // Runs the event loop once the object is gone, so a delivery still queued for it would come to
    // light here.
    QTest::qWait(20);
}

// Several threads read the files, yet the records come in the listing's order and the limit cuts the
// same lines as a search that reads file after file: here the 134th file is cut after its 5th line,
// and the files read first are the slow large ones, so the reading threads finish out of order.
TEST_F(FolderSearchTest, RecordsKeepTheListingsOrderAndLimit)
{
    // Each file has 15 hits, so 133 files give 1995 records and the 134th adds the 5 that reach
    // 2000.
    QByteArray fifteenHits;
    for (int line = 1; line <= 15; ++line)
        fifteenHits += "line " + QByteArray::number(line) + " hit\n";
    for (int file = 0; file < 200; ++file) {
        const QByteArray padding(file % 7 == 0 ? 2'000'000 : 10, 'x');
        write(QStringLiteral("f%1.md").arg(file, 3, 10, QChar(u'0')), padding + "\n" + fifteenHits);
    }
    std::vector<QString> found;
    // The last argument receives each file's record as it is handed on. Its order is compared with
    // the outcome's below.
    const TMBFolderSearchOutcome outcome =
        TMBSearchFolder(root, u"hit"_s, {}, [&](const TMBFindResult& file) { found.push_back(file.relative); });
    ASSERT_EQ(outcome.files.size(), 134u);
    EXPECT_EQ(outcome.total, 2000);
    EXPECT_TRUE(outcome.capped);
    for (std::size_t file = 0; file < outcome.files.size(); ++file) {
        SCOPED_TRACE(file);
        EXPECT_EQ(outcome.files[file].relative, QStringLiteral("f%1.md").arg(file, 3, 10, QChar(u'0')));
        EXPECT_EQ(found[file], outcome.files[file].relative) << "each file record is handed on in order";
        const std::size_t lines = file == 133 ? 5 : 15;
        ASSERT_EQ(outcome.files[file].matches.size(), lines);
        EXPECT_EQ(outcome.files[file].matches.back().line, lines + 1);
    }
    EXPECT_EQ(found.size(), outcome.files.size());
}

// A search's first results reach the main thread while it still runs, replacing the previous ones;
// later batches only add to them, and the last one brings the status.
TEST_F(FolderSearchTest, DeliversTheFirstResultsBeforeTheEnd)
{
    write("a.md", "needle\n");
    for (int file = 0; file < 400; ++file)
        write(QStringLiteral("b%1.md").arg(file), QByteArray(50'000, 'x') + "\nneedle\n");
    // A snapshot taken at each update. The kept count tells how many results at the front of the
    // list were already there before the update, so a view can leave their rows alone.
    struct Update {
        QString status;
        std::size_t results;
        std::size_t kept;
    };
    std::vector<Update> updates;
    TMBFolderSearch search([&] { updates.push_back({search.status(), search.results().size(), search.kept()}); });
    // This query matches the padding in the 400 b files and not a.md. It only provides previous
    // results that the next search has to replace.
    search.searchFor(u"xxxxx"_s, root);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !search.searching(); }, 10000));
    ASSERT_EQ(search.results().size(), 400u);
    // Without this the snapshots of the first search would come first and the indexes below would
    // be wrong.
    updates.clear();
    search.searchFor(u"needle"_s, root);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !search.searching(); }, 10000));
    EXPECT_EQ(search.status(), u"401 matches in 401 files"_s);
    EXPECT_EQ(search.results().front().relative, u"a.md"_s);

    // At least three updates are needed: the start, a first batch while searching, and the end.
    // How the files are split into batches is left open.
    ASSERT_GE(updates.size(), 3u);
    EXPECT_EQ(updates[0].status, u"Searching…"_s);
    EXPECT_EQ(updates[0].kept, 400u) << "the previous results stay while the search starts";
    EXPECT_EQ(updates[1].status, u"Searching…"_s) << "the first results come while the search runs";
    EXPECT_EQ(updates[1].kept, 0u) << "they replace the previous results";
    EXPECT_GE(updates[1].results, 1u);
    // The kept count must equal the previous number of results each time, so no batch drops or
    // reorders what is shown. Only the last update may have a status other than "Searching…".
    for (std::size_t update = 2; update < updates.size(); ++update) {
        SCOPED_TRACE(update);
        EXPECT_EQ(updates[update].kept, updates[update - 1].results) << "later batches only add";
        EXPECT_EQ(updates[update].status == u"Searching…"_s, update + 1 < updates.size());
    }
}

// The rows of the results shown first stay (and stay selected) when a batch adds more.
TEST_F(FolderSearchTest, AddedResultsKeepTheRowsShown)
{
    write("a.md", "needle\n");
    write("b.md", "one needle\ntwo needle\n");
    // One finished search supplies both files, which are then passed to the view as if they had
    // come in batches.
    const std::vector<TMBFindResult> all = TMBSearchFolder(root, u"needle"_s).files;
    ASSERT_EQ(all.size(), 2u);
    QTreeWidget tree;
    // The last argument is the number of files at the front whose rows stay. Zero builds the rows
    // anew.
    TMBShowFindResults(tree, {all[0]}, 0);
    QTreeWidgetItem* first = tree.topLevelItem(0)->child(0);
    tree.setCurrentItem(first);
    TMBShowFindResults(tree, all, 1);
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    // Comparing the pointer shows that the row itself survived. A rebuilt row with the same text
    // would be a different item.
    EXPECT_EQ(tree.currentItem(), first);
    EXPECT_EQ(tree.topLevelItem(1)->childCount(), 2);
    // With nothing kept the old rows go, so the earlier row pointer must not be used from here on.
    TMBShowFindResults(tree, {all[1]}, 0);
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    EXPECT_EQ(tree.topLevelItem(0)->text(0), u"b.md  (2)"_s) << "a new search's results replace the rows";
}

TEST_F(FolderSearchTest, CancellingStopsBeforeTheNextFile)
{
    for (int file = 0; file < 20; ++file)
        write(QStringLiteral("f%1.md").arg(file, 2, 10, QChar(u'0')), "needle\n");
    int asked = 0;
    // The first 25 calls answer no and the later ones yes. The question is also asked while the
    // folder is listed, so the number of files searched before the stop is not fixed; the test
    // asks only that it be fewer than 20.
    const TMBFolderSearchOutcome outcome = TMBSearchFolder(root, u"needle"_s, [&] { return ++asked > 25; });
    EXPECT_LT(outcome.total, 20);
}

TEST_F(FolderSearchTest, AFileChangedDuringTheSearchIsReadAsItIsThen)
{
    write("a.md", "needle\n");
    const QString changing = write("b.md", "no hit yet\n");
    write("c.md", "needle\n");
    // While the folder is listed, one file is rewritten and another removed.
    bool changed = false;
    const TMBFolderSearchOutcome outcome = TMBSearchFolder(root, u"needle"_s, [&] {
        // The exchange returns the old value, so the files change on the first call only. The
        // callback then answers false, so the search is never cancelled.
        if (!std::exchange(changed, true)) {
            write("b.md", "now\nthe NEEDLE\n");
            QFile::remove(QDir(root).filePath("c.md"));
        }
        return false;
    });
    // a.md and the rewritten b.md remain. The removed c.md is passed over without ending the
    // search.
    ASSERT_EQ(outcome.files.size(), 2u);
    const TMBFindLineRecord& record = outcome.files[1].matches.front();
    EXPECT_EQ(outcome.files[1].path, changing);
    EXPECT_EQ(record.line, 2u);
    // "now" and its line end take 4 units and "the " another 4, so the new hit starts at 8.
    EXPECT_EQ(record.offset, 8u);
}

// The window: typing searches after a pause, Return in the list opens the hit selected in the folder's
// window; without a folder the field is disabled and the message shows.
TEST_F(FolderSearchTest, WindowSearchesAndOpensAHit)
{
    write("Chapter.md", "# One\n\nThe Straße ends here.\n");
    write("Other.md", "nothing\n");
    TMBFindInFolderController window(workspace.controller);
    window.showForProject(QString());
    EXPECT_FALSE(window.field()->isEnabled());
    EXPECT_TRUE(window.messageLabel()->isVisible());
    EXPECT_EQ(window.messageLabel()->text(), u"Open a folder to search across files."_s);

    // The project is opened first so that it has a folder window in which the hit can later be
    // shown.
    workspace.controller.openProject(root);
    window.showForProject(root);
    EXPECT_TRUE(window.field()->isEnabled());
    EXPECT_FALSE(window.messageLabel()->isVisible());
    QTest::keyClicks(window.field(), u"STRASSE"_s);
    EXPECT_TRUE(window.search().status().isEmpty()) << "typing waits for a pause";
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.statusLabel()->text() == u"1 match in 1 file"_s; }, 5000));
    ASSERT_EQ(window.outline()->topLevelItemCount(), 1);
    QTreeWidgetItem* hit = window.outline()->topLevelItem(0)->child(0);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->text(0), u"3: The Straße ends here."_s);

    window.outline()->setCurrentItem(hit);
    QTest::keyClick(window.outline(), Qt::Key_Return);
    auto* document = dynamic_cast<TMBWritingDocument*>(workspace.controller.documentForFile(QDir(root).filePath("Chapter.md")));
    ASSERT_TRUE(document);
    // The document must be presented by the folder's window and by no window of its own.
    EXPECT_EQ(document->presentingWindows(), workspace.controller.folderDocumentAt(root, false)->windowControllers());
    const auto& selection = document->loftraSession().buffer.selection;
    ASSERT_EQ(selection.spans.size(), 1u);
    EXPECT_EQ(selection.spans[0], (Loftra::TMBSlice{11, 17})) << "the hit is selected, exactly the sharp-s word";

    // Another folder with the field holding text searches there at once.
    const QString second = QDir::cleanPath(workspace.folder.filePath(u"Second"_s));
    QDir().mkpath(second);
    QFile other(QDir(second).filePath("x.md"));
    other.open(QIODevice::WriteOnly);
    other.write("strasse\nSTRASSE\n");
    // The object lives until the end of the test, so without this call the text might still be in
    // its buffer when the search reads the file.
    other.close();
    window.showForProject(second);
    // The field still holds "STRASSE", and no key is pressed after the folder changes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.statusLabel()->text() == u"2 matches in 1 file"_s; }, 5000));
}

TEST_F(FolderSearchTest, FindInFolderSearchesInTheSidebarOfAFolderWindow)
{
    write("a.md", "alpha\nbeta needle\n");
    workspace.controller.openProject(root);
    auto* folder = workspace.controller.folderDocumentAt(root, false);
    ASSERT_TRUE(folder);
    TMBWritingWindow* window = folder->windowControllers().front();
    window->show();
    window->activateWindow();
    // The find command is not told which window to use, so this one has to be active before the
    // command runs.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    workspace.controller.findInFolder();
    auto* sidebar = dynamic_cast<TMBProjectFilesSidebar*>(window->filesSidebar());
    ASSERT_TRUE(sidebar);
    EXPECT_EQ(sidebar->scope(), TMBSidebarScope::search);
    EXPECT_FALSE(workspace.controller.findInFolderWindow()) << "no window when the sidebar can search";
    EXPECT_TRUE(sidebar->textSearchField()->isVisible());
    QTest::keyClicks(sidebar->textSearchField(), u"needle"_s);
    // Return is pressed after the typing, unlike in the separate window's test, which relies on
    // the pause.
    QTest::keyClick(sidebar->textSearchField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar->textSearchStatus()->text() == u"1 match in 1 file"_s; }, 5000));
    ASSERT_EQ(sidebar->outline()->topLevelItemCount(), 1);
    QTreeWidgetItem* hit = sidebar->outline()->topLevelItem(0)->child(0);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->text(0), u"2: beta needle"_s);
    // Sends the list's activation signal directly, so opening the hit does not depend on keyboard
    // focus.
    emit sidebar->outline()->itemActivated(hit, 0);
    auto* document = dynamic_cast<TMBWritingDocument*>(workspace.controller.documentForFile(QDir(root).filePath("a.md")));
    ASSERT_TRUE(document);
    ASSERT_EQ(document->loftraSession().buffer.selection.spans.size(), 1u);
    // "alpha" with its line end takes 6 units and "beta " 5, so the word covers 11 to 17.
    EXPECT_EQ(document->loftraSession().buffer.selection.spans[0], (Loftra::TMBSlice{11, 17}));
}

} // namespace
} // namespace TMB
