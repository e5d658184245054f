// Empty writing slots: the blank lines the writing view shows as empty paragraphs, with their owners.

#include <gtest/gtest.h>

#include "TMBCore/session/TMBSession.h"
#include "TMBCore/session/VisualMapInternal.h"
#include "support/VisualMapDump.h"

namespace TMB::Loftra {
namespace {

// The blocks from the top level down to the innermost list item or quote along first children.
std::vector<const TMBBlock*> innermostContainer(const TMBParseResult& parse)
{
    // `walked` holds every block passed on the way down, while `path` is the walk as it stood at
    // the last item or quote, so whatever lies below that container is dropped. For "- a" the
    // paragraph is walked but not returned; for a plain "a" the result is empty. The pointers
    // point into `parse`, which must outlive them.
    std::vector<const TMBBlock*> path;
    std::vector<const TMBBlock*> walked;
    // The root is the starting point but is never added itself. The walk ends at the first block
    // without children, so a childless root gives an empty path.
    for (const TMBBlock* block = &parse.root; !block->children.empty();) {
        block = &block->children.front();
        walked.push_back(block);
        // The whole walk is copied, not just this block, so a list or quote around the container
        // stays in the path and nested prefixes can be built from it.
        if (block->kind == TMBBlockKind::listItem || block->kind == TMBBlockKind::blockQuote)
            path = walked;
    }
    return path;
}

// Checks the text that a new line needs in front to stay inside the innermost container. A quote
// repeats its ">", while a list marker turns into spaces as wide as the marker and its gap: "10. "
// gives four, and "> - a" gives the quote mark followed by three.
TEST(EmptySlots, ContinuationPrefixes)
{
    struct Case {
        const char* name;
        std::u16string source;
        // An empty string is a real answer, meaning that no container needs a prefix, and differs
        // from no value at all. Every row here expects a value.
        std::optional<std::u16string> prefix;
    };
    // The width of a marker does not always reach to the text. A tab after "-" runs to column 4,
    // so four spaces continue it. With five spaces after "-", only one belongs to the marker and
    // the rest is the indentation of code, which gives two.
    const Case cases[] = {
        {"bullet item", u"- a", u"  "},
        {"task item: the check box belongs to the content", u"- [ ] a", u"  "},
        {"ordered item", u"10. a", u"    "},
        {"quote", u"> a", u"> "},
        {"quote without a space", u">a", u">"},
        {"list item in a quote", u"> - a", u">   "},
        {"quote in a list item", u"- > a", u"  > "},
        {"tab after the marker", u"-\ta", u"    "},
        {"five spaces after the marker: content one column after it", u"-     code", u"  "},
        {"blank after the marker", u"-   \n  a", u"  "},
        {"task item with code after its box", u"- [ ]      x", u"  "},
        {"top level", u"a", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TMBLoftraSession session(c.source);
        // The path is built from the parse of the very same source, because the blocks hold
        // offsets into it.
        EXPECT_EQ(detail::slotContinuation(c.source, innermostContainer(*session.parseResult())), c.prefix);
    }
}

// In the expected dumps a run gives its visible range first and its source range after the arrow,
// while slots and blocks give the source first. A slot ends with the source range of its owner,
// and each slot has a caret row that leads from its visible position back to the same source
// offset.
TEST(EmptySlots, DocumentSlots)
{
    // Between paragraphs the first two line feeds only part them, and each further pair gives a
    // slot. Four breaks after "a" split into [1,3) and [3,5) with a slot at 3; six add one at 5; a
    // third break alone just widens the one run to [1,4). At the end of the text a single blank
    // line is enough.
    Testing::expectProjections({
        {"one line feed: a slot whose line feed is dropped", u"\n", R"(
""
slot 1 [1,1) -> [0,0) owner 0[0,1)
caret 0 <- 1
)"},
        {"two line feeds: slots at both ends", u"\n\n", R"(
"\n"
run [0,1) "\n" <- [0,2)
slot 1 [0,0) -> [0,0) owner 0[0,2)
slot 1 [2,2) -> [1,1) owner 0[0,2)
caret 0 <- 0
caret 1 <- 2
)"},
        {"leading blank lines before a paragraph", u"\n\n\n\na", R"(
"\n\na"
run [0,1) "\n" <- [0,2)
run [1,2) "\n" <- [2,4)
run [2,3) "a" <- [4,5) lit
slot 1 [0,0) -> [0,0) owner 0[0,5)
slot 1 [2,2) -> [1,1) owner 0[0,5)
block 1 [4,5) -> [2,3)
caret 0 <- 0
caret 1 <- 2
)"},
        {"three breaks between paragraphs give none", u"a\n\n\nb", R"(
"a\nb"
run [0,1) "a" <- [0,1) lit
run [1,2) "\n" <- [1,4)
run [2,3) "b" <- [4,5) lit
block 1 [0,2) -> [0,1)
block 1 [4,5) -> [2,3)
)"},
        {"four breaks between paragraphs give one", u"a\n\n\n\nb", R"(
"a\n\nb"
run [0,1) "a" <- [0,1) lit
run [1,2) "\n" <- [1,3)
run [2,3) "\n" <- [3,5)
run [3,4) "b" <- [5,6) lit
block 1 [0,2) -> [0,1)
slot 1 [3,3) -> [2,2) owner 0[0,6)
block 1 [5,6) -> [3,4)
caret 2 <- 3
)"},
        {"six breaks between paragraphs give two", u"a\n\n\n\n\n\nb", R"(
"a\n\n\nb"
run [0,1) "a" <- [0,1) lit
run [1,2) "\n" <- [1,3)
run [2,3) "\n" <- [3,5)
run [3,4) "\n" <- [5,7)
run [4,5) "b" <- [7,8) lit
block 1 [0,2) -> [0,1)
slot 1 [3,3) -> [2,2) owner 0[0,8)
slot 1 [5,5) -> [3,3) owner 0[0,8)
block 1 [7,8) -> [4,5)
caret 2 <- 3
caret 3 <- 5
)"},
        {"one blank line after the last paragraph", u"a\n\n", R"(
"a\n"
run [0,1) "a" <- [0,1) lit
run [1,2) "\n" <- [1,3)
block 1 [0,2) -> [0,1)
slot 1 [3,3) -> [2,2) owner 0[0,3)
caret 2 <- 3
)"},
        {"blank lines between a code block and a definition", u"```\nx\n```\n\n\n[d]: /u\n", R"(
"x\n"
run [0,1) "x" <- [4,5) f8 lit
run [1,2) "\n" <- [10,10) f8
block 6 [0,10) -> [0,1)
slot 1 [11,11) -> [2,2) owner 0[0,20)
caret 2 <- 11
)"},
    });
}

// Inside a container a blank line counts by the prefix it carries. Three quote lines of "> "
// between paragraphs give a slot, three of a bare ">" give none, yet a bare ">" after the last
// paragraph does give one.
TEST(EmptySlots, ContainerSlots)
{
    // A slot sits behind the prefix of its line: in the quote with three "> " lines it is at 9,
    // after the second of them. The owner's range can end before the slot, as for the task item
    // with a blank tail, which covers [0,8) and owns the slot at 16. An item that holds only a
    // definition shows nothing and has no slot.
    Testing::expectProjections({
        {"empty bullet item followed by another item", u"- \n- b", R"(
"\nb"
run [0,1) "\n" <- [2,5)
run [1,2) "b" <- [5,6) lit
slot 1 [2,2) -> [0,0) owner 5[0,3)
block 1 [5,6) -> [1,2)
caret 0 <- 2
)"},
        {"empty task item with two prefix-only lines", u"- [ ]\n  \n  ", R"(
"\n"
run [0,1) "\n" <- [5,11)
slot 1 [5,5) -> [0,0) owner 5[0,6)
slot 1 [11,11) -> [1,1) owner 5[0,6)
caret 0 <- 5
caret 1 <- 11
)"},
        {"three prefix-only quote lines between paragraphs give one", u"> a\n> \n> \n> \n> b", R"(
"a\n\nb"
run [0,1) "a" <- [2,3) f128 lit
run [1,2) "\n" <- [3,9)
run [2,3) "\n" <- [9,15)
run [3,4) "b" <- [15,16) f128 lit
block 1 [2,4) -> [0,1)
slot 1 [9,9) -> [2,2) owner 3[0,16)
block 1 [15,16) -> [3,4)
caret 2 <- 9
)"},
        {"two prefix-only quote lines give none", u"> a\n> \n> \n> b", R"(
"a\nb"
run [0,1) "a" <- [2,3) f128 lit
run [1,2) "\n" <- [3,12)
run [2,3) "b" <- [12,13) f128 lit
block 1 [2,4) -> [0,1)
block 1 [12,13) -> [2,3)
)"},
        {"quote lines of a bare marker give none", u"> a\n>\n>\n>\n> b", R"(
"a\nb"
run [0,1) "a" <- [2,3) f128 lit
run [1,2) "\n" <- [3,12)
run [2,3) "b" <- [12,13) f128 lit
block 1 [2,4) -> [0,1)
block 1 [12,13) -> [2,3)
)"},
        {"empty quote", u">\n", R"(
""
slot 1 [1,1) -> [0,0) owner 3[0,2)
caret 0 <- 1
)"},
        {"quote with trailing blank quote lines", u"> a\n>\n", R"(
"a\n"
run [0,1) "a" <- [2,3) f128 lit
run [1,2) "\n" <- [3,5)
block 1 [2,4) -> [0,1)
slot 1 [5,5) -> [2,2) owner 3[0,6)
caret 2 <- 5
)"},
        {"list item holding only a definition on its own line", u"- [a]: /u\n", R"(
""
)"},
        {"task item with a blank tail", u"- [ ] a\n  \n  \n  \nb", R"(
"a\n\nb"
run [0,1) "a" <- [6,7) lit
run [1,2) "\n" <- [7,16)
run [2,3) "\n" <- [16,17)
run [3,4) "b" <- [17,18) lit
block 1 [6,8) -> [0,1)
slot 1 [16,16) -> [2,2) owner 5[0,8)
block 1 [17,18) -> [3,4)
caret 2 <- 16
)"},
        {"empty task item's blank tail, text ending on a prefix", u"- [ ] \n  \n  ", R"(
"\n"
run [0,1) "\n" <- [6,12)
slot 1 [6,6) -> [0,0) owner 5[0,7)
slot 1 [12,12) -> [1,1) owner 5[0,7)
caret 0 <- 6
caret 1 <- 12
)"},
        {"empty task item's blank tail, text ending on a line feed", u"- [ ] \n  \n  \n", R"(
"\n"
run [0,1) "\n" <- [6,12)
slot 1 [6,6) -> [0,0) owner 5[0,7)
slot 1 [12,12) -> [1,1) owner 5[0,7)
caret 0 <- 6
caret 1 <- 12
)"},
        {"task item's blank tail, text ending on a prefix", u"- [ ] a\n  \n  \n  ", R"(
"a\n"
run [0,1) "a" <- [6,7) lit
run [1,2) "\n" <- [7,16)
block 1 [6,8) -> [0,1)
slot 1 [16,16) -> [2,2) owner 5[0,8)
caret 2 <- 16
)"},
        {"task item's blank tail, text ending on a line feed", u"- [ ] a\n  \n  \n  \n", R"(
"a\n"
run [0,1) "a" <- [6,7) lit
run [1,2) "\n" <- [7,16)
block 1 [6,8) -> [0,1)
slot 1 [16,16) -> [2,2) owner 5[0,8)
caret 2 <- 16
)"},
        // The item's content starts one column after its marker when five spaces follow it, so the
        // blank lines of two spaces continue the item in both documents and the final slot is its.
        {"code right after a marker", u"-     code\n  \n  \n  \n", R"(
"code\n\n"
run [0,4) "code" <- [6,10) f8 lit
run [4,5) "\n" <- [11,11) f8
run [5,6) "\n" <- [14,20)
block 7 [2,11) -> [0,4)
slot 1 [14,14) -> [5,5) owner 0[0,20)
slot 1 [20,20) -> [6,6) owner 5[0,11)
caret 5 <- 14
caret 6 <- 20
)"},
        {"code after a blank line in an item", u"- a\n\n      code\n  \n  \n  \n", R"(
"a\ncode\n\n"
run [0,1) "a" <- [2,3) lit
run [1,2) "\n" <- [4,4)
run [2,6) "code" <- [11,15) f8 lit
run [6,7) "\n" <- [16,16) f8
run [7,8) "\n" <- [19,25)
block 1 [2,4) -> [0,1)
block 7 [7,16) -> [2,6)
slot 1 [19,19) -> [7,7) owner 0[0,25)
slot 1 [25,25) -> [8,8) owner 5[0,16)
caret 7 <- 19
caret 8 <- 25
)"},
        {"document-end slot owned by a list item ending with code", u"- ```\n  x\n  ```\n  \n  ", R"(
"x\n"
run [0,1) "x" <- [8,9) f8 lit
run [1,2) "\n" <- [16,16) f8
block 6 [2,16) -> [0,1)
slot 1 [21,21) -> [2,2) owner 5[0,16)
caret 2 <- 21
)"},
    });
}

} // namespace
} // namespace TMB::Loftra
