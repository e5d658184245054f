// Footnote renumbering of one chapter, with and without gathering the definitions at the end.

#include "TMBCore/markdown/TMBMarkdown.h"

#include <gtest/gtest.h>

#include <random>

using namespace TMB::Loftra;

namespace {

// Checks TMBNumberFootnotes, which rewrites footnote labels as consecutive numbers in order of
// first reference and returns the new text together with the first number left free. The table
// tests compare both results exactly; the later tables go through expectNumbered, which also
// renumbers the result and compares the HTML rendered before and after. contentMarkup and
// bodyMarkup strip what renumbering may change, so the remaining markup can be compared as plain
// strings. The last test makes such comparisons on randomly stitched chapters, for which no
// expected text is written down.
constexpr TMBFootnoteGathering inPlace = TMBFootnoteGathering::inPlace;
constexpr TMBFootnoteGathering atEnd = TMBFootnoteGathering::atEnd;

// One table row: the inputs of a call and the two results it must give. The tables fill the fields
// by position, so a change of their order has to be made in each table too.
struct Case {
    const char* name;
    std::u16string source;
    // Number given to the first footnote, so a chapter can continue where the one before it
    // stopped.
    std::uint64_t first;
    TMBFootnoteGathering gathering;
    std::u16string expected;
    // The first number left free: first plus the count of footnotes numbered, or first itself when
    // there are none.
    std::uint64_t next;
};

} // namespace

TEST(FootnoteNumberingTest, RewritesLabelsAsNumbers)
{
    // In the first row b is referenced before a, so with first = 4 it becomes 4 and a becomes 5,
    // although a is defined earlier; the definitions keep their places and next is 6. Labels match
    // regardless of case and of spaces at their end, so n, N and "n " share one number. A
    // reference without a definition gets escaped brackets and uses up no number.
    const Case cases[] = {
        {"labels numbered by first reference, definitions in place", u"x[^b] y[^a]\n\n[^a]: A\n[^b]: B\n", 4, inPlace,
         u"x[^4] y[^5]\n\n[^5]: A\n[^4]: B\n", 6},
        {"three references, one number", u"[^n] [^N] [^n ]\n\n  [^n]: x", 1, inPlace, u"[^1] [^1] [^1]\n\n  [^1]: x",
         2},
        {"undefined label stays literal", u"a[^zz] b[^k]\n\n[^k]: K", 3, inPlace, u"a\\[^zz\\] b[^3]\n\n[^3]: K", 4},
        {"undefined label inside an unmatched bracket", u"[^[^b]", 1, inPlace, u"[^\\[^b\\]", 1},
        {"unreferenced and repeated definitions are removed", u"t[^a]\n\n[^a]: A\n[^b]: B\n[^A]: again\n    more\n", 1,
         inPlace, u"t[^1]\n\n[^1]: A\n", 2},
        {"definition in a quote renumbered in place, also when gathering", u"t[^q]\n\n> [^q]: Q\n", 2, atEnd,
         u"t[^2]\n\n> [^2]: Q\n", 3},
        {"footnote first referenced in a definition comes last", u"[^a] [^b]\n\n[^a]: A[^c]\n[^b]: B\n[^c]: C", 1,
         inPlace, u"[^1] [^2]\n\n[^1]: A[^3]\n[^2]: B\n[^3]: C", 4},
        {"reference in an image description is not rewritten", u"![i[^a]](/x) [^b]\n\n[^a]: A\n[^b]: B", 1, inPlace,
         u"![i[^a]](/x) [^1]\n\n[^1]: B", 2},
        {"text without footnotes unchanged", u"plain\n", 9, atEnd, u"plain\n", 9},
        {"text without final line break unchanged", u"plain", 9, inPlace, u"plain", 9},
        {"empty text", u"", 1, atEnd, u"", 1},
        {"reference in a table cell", u"| a |\n|---|\n| x[^t] |\n\n[^t]: T", 1, inPlace,
         u"| a |\n|---|\n| x[^1] |\n\n[^1]: T", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [text, next] = TMBNumberFootnotes(c.source, c.first, TMBDialect::writing, c.gathering);
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(next, c.next);
    }
}

TEST(FootnoteNumberingTest, GathersTopLevelDefinitionsAtTheEnd)
{
    // In the first row a is referenced first and becomes 1, b becomes 2, and the definitions are
    // written in number order behind a rule, with a blank line between them. Removing the leading
    // definition of b leaves its blank line at the start of the body. When no footnote gets a
    // number, as in the row with only a definition, no rule is written and next stays at first.
    const Case cases[] = {
        {"definitions in any place", u"[^b]: B\n\nBody[^a] and[^b].\n\n[^a]: A\n", 1, atEnd,
         u"\nBody[^1] and[^2].\n\n---\n\n[^1]: A\n\n[^2]: B\n", 3},
        {"CR LF line breaks", u"Body[^a].\r\n\r\n[^a]: A\r\n", 5, atEnd, u"Body[^5].\r\n\r\n---\r\n\r\n[^5]: A\r\n", 6},
        {"no final line break", u"Body[^a].\n\n[^a]: A", 1, atEnd, u"Body[^1].\n\n---\n\n[^1]: A", 2},
        {"definition not at a line start is no definition", u"Body[^a]. [^a]: A", 1, atEnd,
         u"Body\\[^a\\]. \\[^a\\]: A", 1},
        {"trailing break with asterisks stays in the body", u"B[^a]\n\n***\n\n[^a]: A\n", 1, atEnd,
         u"B[^1]\n\n***\n\n---\n\n[^1]: A\n", 2},
        {"longer break stays in the body", u"B[^a]\n\n----\n\n[^a]: A\n", 1, atEnd,
         u"B[^1]\n\n----\n\n---\n\n[^1]: A\n", 2},
        {"only definitions and references in them", u"[^a]: A\n", 1, atEnd, u"", 1},
        {"undefined reference opening the line after a gathered definition", u"Body[^a].\n\n[^a]: A\n[^x] tail\n", 1,
         atEnd, u"Body[^1].\n\n\\[^x\\] tail\n\n---\n\n[^1]: A\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [text, next] = TMBNumberFootnotes(c.source, c.first, TMBDialect::writing, c.gathering);
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(next, c.next);
    }
}

TEST(FootnoteNumberingTest, RenumberingItsOwnOutputChangesNothing)
{
    // These sources mix what could shift on a second pass: undefined labels that become escaped
    // text, labels that are already numbers but in another order, a definition with a continuation
    // line, and brackets nested in brackets and links.
    const std::u16string sources[] = {
        u"x[^b] y[^a] z[^gone]\n\n[^a]: A[^c]\n[^b]: B\n\n> [^c]: C\n\n---\n",
        u"[^b]: B\n\nBody[^a] and[^b].\n\n[^a]: A\n",
        u"Body[^a].\r\n\r\n[^a]: A\r\n    more\r\n",
        u"x[^1] y[^2]\n\n[^2]: two\n[^1]: one",
        u"[^[^b] [^a [^c]] [x [^u] y](/l)\n\n[^c]: C",
    };
    for (const auto& source : sources) {
        for (const TMBFootnoteGathering gathering : {inPlace, atEnd}) {
            SCOPED_TRACE(TMBToUTF8(source) + (gathering == atEnd ? " gathered" : ""));
            const auto once = TMBNumberFootnotes(source, 3, TMBDialect::writing, gathering);
            // The second pass starts from the same first number; with another one the labels would
            // rightly change and the comparison would mean nothing.
            const auto twice = TMBNumberFootnotes(once.first, 3, TMBDialect::writing, gathering);
            EXPECT_EQ(twice.first, once.first);
            EXPECT_EQ(twice.second, once.second);
        }
    }
}

TEST(FootnoteNumberingTest, NumbersRunOnAcrossChaptersAndMatchTheWriter)
{
    const std::u16string chapters[] = {u"One[^x] two[^y].\n\n[^x]: X\n[^y]: Y\n", u"No notes.\n",
                                       u"Three[^z].\n\n[^z]: Z\n"};
    // Carries the free number from one chapter to the next.
    std::uint64_t next = 1;
    std::vector<std::u16string> numbered;
    for (const auto& chapter : chapters) {
        const std::uint64_t first = next;
        // The pair is not const, because its text is moved into the list at the end of the round.
        auto [text, following] = TMBNumberFootnotes(chapter, first, TMBDialect::writing, inPlace);
        // The writer must start at the same number as the renumbering, or its shown numbers would
        // differ from the labels. This has to run before the text is moved away.
        const std::string html = TMBRenderHTML(text, TMBDialect::writing, {.firstFootnote = first});
        // The writer shows the number the label now carries, and builds its ids from that label.
        for (std::uint64_t number = first; number < following; ++number) {
            const std::string id = std::to_string(number);
            // Looks for the id without a counter suffix, which belongs to the first reference of a
            // footnote, followed by the number as link text. A chapter without footnotes has
            // following equal to first, so the loop does not run for it.
            EXPECT_NE(html.find("id=\"fnref-" + id + "\" data-footnote-ref>" + id + "</a>"), std::string::npos) << html;
        }
        numbered.push_back(std::move(text));
        next = following;
    }
    // Two footnotes in the first chapter, none in the second and one in the third: 1 + 2 + 0 + 1 =
    // 4.
    EXPECT_EQ(next, 4u);
    EXPECT_EQ(numbered[2], u"Three[^3].\n\n[^3]: Z\n");
}

TEST(FootnoteNumberingTest, OtherDialectsLeaveTheTextUnchanged)
{
    // Gathering is asked for as well, so the test also shows that no rule is added and no
    // definition moved when the dialect has no footnotes; next comes back as the 5 passed in.
    const std::u16string source = u"x[^a]\n\n[^a]: A\n";
    for (const TMBDialect dialect : {TMBDialect::commonMark, TMBDialect::extended}) {
        const auto [text, next] = TMBNumberFootnotes(source, 5, dialect, atEnd);
        EXPECT_EQ(text, source);
        EXPECT_EQ(next, 5u);
    }
}

namespace {

// The markup between the first "<pre>" and its "</pre>", or nothing.
std::string firstPre(const std::string& html)
{
    // The result keeps the opening tag but ends before the closing one. Two documents without a
    // code block both give an empty string and so compare equal.
    const std::size_t begin = html.find("<pre>");
    return begin == std::string::npos ? std::string() : html.substr(begin, html.find("</pre>", begin) - begin);
}

// The markup without what removing a definition may change besides content: line breaks, the
// footnote ids and links (they name the labels) and the back links (they sit inside a footnote's
// last paragraph only when nothing follows it, and a removed definition may have followed it).
std::string contentMarkup(std::string html)
{
    std::erase(html, '\n');
    // Each prefix ends inside the attribute value, so " id=\"fn" matches the ids of the footnote
    // items as well as those of the references, which begin with fnref.
    for (const std::string_view attribute : {" id=\"fn", " href=\"#fn"}) {
        for (std::size_t at = html.find(attribute); at != std::string::npos; at = html.find(attribute, at)) {
            // The closing quote is searched for behind the prefix, because the prefix itself
            // contains the opening quote. The position stays where it is after erasing, since the
            // text that followed has moved up to it.
            html.erase(at, html.find('"', at + attribute.size()) + 1 - at);
        }
    }
    // The writer puts href before class in a back link, so this start of a tag appears only once
    // the loop above has removed the href. The two loops cannot change places.
    constexpr std::string_view backLink = "<a class=\"footnote-backref\"";
    for (std::size_t at = html.find(backLink); at != std::string::npos; at = html.find(backLink, at)) {
        // Inside a paragraph a space separates the back link from the text. It goes too, or "Note.
        // " with a link in the one rendering would not equal "Note." in the other.
        const std::size_t begin = at > 0 && html[at - 1] == ' ' ? at - 1 : at;
        html.erase(begin, html.find("</a>", at) + 4 - begin);
        // The search resumes at the start of the erased range, which may lie one character before
        // the link found.
        at = begin;
    }
    return html;
}

std::size_t footnoteItems(const std::string& html)
{
    std::size_t count = 0;
    // The hyphen after fn keeps the ids of references, which begin with fnref-, out of the count.
    for (std::size_t at = html.find("<li id=\"fn-"); at != std::string::npos; at = html.find("<li id=\"fn-", at + 1)) {
        ++count;
    }
    return count;
}

// Checks one row in full: the exact text and number, then that a second pass changes nothing, then
// that the rendered result keeps its footnotes and code. The expected text alone would not show
// that a removed line has changed how its neighbours parse.
void expectNumbered(const Case& c)
{
    SCOPED_TRACE(c.name);
    const auto [text, next] = TMBNumberFootnotes(c.source, c.first, TMBDialect::writing, c.gathering);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(next, c.next);
    const auto again = TMBNumberFootnotes(text, c.first, TMBDialect::writing, c.gathering);
    EXPECT_EQ(again.first, text);
    EXPECT_EQ(again.second, next);
    // Every footnote still has its text, and blocks render as they did before.
    const std::string before = TMBRenderHTML(c.source, TMBDialect::writing, {.firstFootnote = c.first});
    // Both renderings start at the same number, so the numbers shown in the text agree and
    // contentMarkup can leave them in place.
    const std::string after = TMBRenderHTML(text, TMBDialect::writing, {.firstFootnote = c.first});
    EXPECT_EQ(footnoteItems(after), footnoteItems(before)) << after;
    // This also holds when gathering: a closing fence added to the source must not add a line to
    // the code shown.
    EXPECT_EQ(firstPre(after), firstPre(before)) << after;
    // Gathering is left out here because the rule it writes before the definitions adds an element
    // to the markup.
    if (c.gathering == inPlace) {
        // Removing a definition takes nothing else along and leaves every container as it was.
        EXPECT_EQ(contentMarkup(after), contentMarkup(before));
    }
}

} // namespace

TEST(FootnoteNumberingTest, KeepsDefinitionsNestedInRemovedOnes)
{
    // A definition without a number normally goes, but here it contains one that has a number, and
    // removing the outer one would lose the inner text. So the outer one stays with its old label.
    // If that label could be mistaken for a number given out, it is changed: in the fourth row c
    // takes 2, so the kept [^2] becomes [^02].
    const Case cases[] = {
        {"numbered definition inside an unreferenced one", u"x[^b]\n\n[^a]: A\n\n    [^b]: B\n", 1, inPlace,
         u"x[^1]\n\n[^a]: A\n\n    [^1]: B\n", 2},
        {"two levels down, unreferenced siblings still removed",
         u"x[^b]\n\n[^a]: A\n\n    [^u]: U\n\n    [^c]: C\n\n        [^b]: B\n[^d]: D\n", 1, inPlace,
         u"x[^1]\n\n[^a]: A\n\n\n    [^c]: C\n\n        [^1]: B\n", 2},
        {"inside a later definition of a taken label", u"x[^a] y[^b]\n\n[^a]: A\n[^a]: again\n\n    [^b]: B\n", 1,
         inPlace, u"x[^1] y[^2]\n\n[^1]: A\n[^a]: again\n\n    [^2]: B\n", 3},
        {"kept label that a number could take", u"x[^b] y[^c]\n\n[^2]: A\n\n    [^b]: B\n\n[^c]: C\n", 1, inPlace,
         u"x[^1] y[^2]\n\n[^02]: A\n\n    [^1]: B\n\n[^2]: C\n", 3},
        {"inside a block quote", u"x[^b]\n\n> [^a]: A\n>\n>     [^b]: B\n", 3, inPlace,
         u"x[^3]\n\n> [^a]: A\n>\n>     [^3]: B\n", 4},
        {"gathering leaves the kept definition in the body", u"x[^b] y[^c]\n\n[^a]: A\n\n    [^b]: B\n[^c]: C\n", 1,
         atEnd, u"x[^1] y[^2]\n\n[^a]: A\n\n    [^1]: B\n\n---\n\n[^2]: C\n", 3},
    };
    for (const auto& c : cases) {
        expectNumbered(c);
    }
}

TEST(FootnoteNumberingTest, GatheringClosesABlockLeftOpenAtTheEnd)
{
    // An open fence runs to the end of the document, so a rule and definitions written behind it
    // would turn into code. The block is therefore closed first, with the character and length of
    // its opening: "~~~~ py" gets "~~~~", and "````" gets four backticks because the shorter run
    // and the tildes inside do not close it. Neither the info text nor the indentation of the
    // opening is repeated.
    const Case cases[] = {
        {"unclosed backtick fence", u"x[^a]\n\n[^a]: A\n\n```\ncode\n", 1, atEnd,
         u"x[^1]\n\n\n```\ncode\n```\n\n---\n\n[^1]: A\n", 2},
        {"unclosed tilde fence with info, no final line break", u"x[^a]\n\n[^a]: A\n\n~~~~ py\ncode", 1, atEnd,
         u"x[^1]\n\n\n~~~~ py\ncode\n~~~~\n\n---\n\n[^1]: A", 2},
        {"shorter or other fences inside do not close it", u"x[^a]\n\n[^a]: A\n\n````\n```\n~~~~\n", 1, atEnd,
         u"x[^1]\n\n\n````\n```\n~~~~\n````\n\n---\n\n[^1]: A\n", 2},
        {"fence with nothing after its opening line", u"x[^a]\n\n[^a]: A\n\n  ```", 1, atEnd,
         u"x[^1]\n\n\n  ```\n```\n\n---\n\n[^1]: A", 2},
        {"CR LF", u"x[^a]\r\n\r\n[^a]: A\r\n\r\n```\r\ncode\r\n", 1, atEnd,
         u"x[^1]\r\n\r\n\r\n```\r\ncode\r\n```\r\n\r\n---\r\n\r\n[^1]: A\r\n", 2},
        {"unclosed math block", u"x[^a]\n\n[^a]: A\n\n$$\nx^2\n", 1, atEnd,
         u"x[^1]\n\n\n$$\nx^2\n$$\n\n---\n\n[^1]: A\n", 2},
        {"closed fence unchanged", u"x[^a]\n\n[^a]: A\n\n```\ncode\n  ``` \n", 1, atEnd,
         u"x[^1]\n\n\n```\ncode\n  ``` \n\n---\n\n[^1]: A\n", 2},
        {"without gathering nothing is added", u"x[^a]\n\n[^a]: A\n\n```\ncode\n", 1, inPlace,
         u"x[^1]\n\n[^1]: A\n\n```\ncode\n", 2},
    };
    for (const auto& c : cases) {
        expectNumbered(c);
    }
}

TEST(FootnoteNumberingTest, RemovesNestedDefinitionsWithoutJoiningTheirContainersToTheNextLine)
{
    // Taking out a nested definition also has to deal with the line after it. In the third row
    // "[^d]: D", its break and the two spaces before "more" go together, which leaves "- more" in
    // the same item. In the first row the blank line stays, so that "tail" does not become part of
    // the text of a. A definition that is alone in a list item is kept.
    const Case cases[] = {
        {"last in a definition, before a body paragraph", u"x[^a]\n\n[^a]: A\n\n    [^d]: D\ntail\n", 1, inPlace,
         u"x[^1]\n\n[^1]: A\n\ntail\n", 2},
        {"two in a quote, then a lazy line", u"> [^d]: D\n> [^e]: E\nlazy\n", 1, inPlace, u"> lazy\n", 1},
        {"opening a list item, next child moves up", u"- a\n- [^d]: D\n  more\n- b\n", 1, inPlace,
         u"- a\n- more\n- b\n", 1},
        {"between a heading and a paragraph of a tight item", u"- # a\n  [^d]: D\n  b\n- c\n", 1, inPlace,
         u"- # a\n  b\n- c\n", 1},
        {"after a blank line in a loose item", u"- x\n\n  [^d]: D\n\n  [^e]: E\n- c\n", 1, inPlace, u"- x\n\n\n- c\n",
         1},
        {"alone in a list item stays: an empty item could join the text before it", u"- [^d]: D\n- c\n", 1, inPlace,
         u"- [^d]: D\n- c\n", 1},
        {"alone in an item after a paragraph", u"p\n- [^d]: D\n", 1, inPlace, u"p\n- [^d]: D\n", 1},
        {"alone in a quote, CR LF", u"> [^d]: D\r\n\r\nx[^a]\r\n\r\n[^a]: A\r\n", 1, inPlace,
         u"> \r\n\r\nx[^1]\r\n\r\n[^1]: A\r\n", 2},
        {"in a quote in a list item", u"- > [^d]: D\n  > b\n", 1, inPlace, u"- > b\n", 1},
        {"in a numbered definition, last line without a break", u"x[^a]\n\n[^a]: A\n\n    [^d]: D", 1, inPlace,
         u"x[^1]\n\n[^1]: A", 2},
    };
    for (const auto& c : cases) {
        expectNumbered(c);
    }
}

TEST(FootnoteNumberingTest, LeavesTheBodyParsingAsBefore)
{
    // Rows where plain removal would change how other lines are read. An item that starts empty
    // and is followed by a blank line ends there, so "after" would fall out of the list; the
    // definition stays instead. An opening "---" gets a space in front when a later "---" could
    // make the lines between them front matter, while real front matter is left as it is. An open
    // comment or script is closed before the rule is written, as an open fence is.
    const Case cases[] = {
        {"unused definition opening an item, content after a blank line", u"- [^u]: unused\n\n  after\n", 1, inPlace,
         u"- [^u]: unused\n\n  after\n", 1},
        {"same with four-space content and a reference", u"- [^u]: unused\n\n    after[^a]\n\n[^a]: A\n", 1, inPlace,
         u"- [^u]: unused\n\n    after[^1]\n\n[^1]: A\n", 2},
        {"numeric label of a kept definition", u"- [^1]: unused\n\n  after[^a]\n\n[^a]: A\n", 1, inPlace,
         u"- [^01]: unused\n\n  after[^1]\n\n[^1]: A\n", 2},
        {"top-level definition between an item and indented lines", u"- # H\n[^u]: unused\n  more\n", 1, inPlace,
         u"- # H\n[^u]: unused\n  more\n", 1},
        {"top-level definition between an item and a lazy line", u"- a\n\n[^u]: unused\nlazy\n", 1, inPlace,
         u"- a\n\n[^u]: unused\nlazy\n", 1},
        {"top-level definition after indented code", u"    code\n[^u]: x\n  more\n", 1, inPlace, u"    code\n  more\n",
         1},
        {"gathered after a body opening with a rule", u"---\nBody[^a]\n\n[^a]: A\n", 1, atEnd,
         u" ---\nBody[^1]\n\n---\n\n[^1]: A\n", 2},
        {"removed definition before a rule", u"[^u]: x\n---\nBody\n---\n", 1, inPlace, u" ---\nBody\n---\n", 1},
        {"front matter stays", u"---\nt: 1\n---\nBody[^a]\n\n[^a]: A\n", 1, atEnd,
         u"---\nt: 1\n---\nBody[^1]\n\n---\n\n[^1]: A\n", 2},
        {"unclosed comment at the end", u"x[^a]\n\n[^a]: A\n\n<!-- open comment\n", 1, atEnd,
         u"x[^1]\n\n\n<!-- open comment\n-->\n\n---\n\n[^1]: A\n", 2},
        {"unclosed script at the end", u"x[^a]\n\n[^a]: A\n\n<SCRIPT>\nvar a;", 1, atEnd,
         u"x[^1]\n\n\n<SCRIPT>\nvar a;\n</script>\n\n---\n\n[^1]: A", 2},
        {"closed comment unchanged", u"x[^a]\n\n[^a]: A\n\n<!-- a\nb -->\n", 1, atEnd,
         u"x[^1]\n\n\n<!-- a\nb -->\n\n---\n\n[^1]: A\n", 2},
        {"mixed line breaks", u"[^a]: A\r\n\nx[^a]\n", 1, atEnd, u"\nx[^1]\n\n---\n\n[^1]: A\n", 2},
    };
    for (const auto& c : cases) {
        expectNumbered(c);
    }
}

namespace {

// The markup of the body: the footnote section cut off, and the rule a gathering writes before the
// gathered definitions when `html` has one more rule than `original`.
std::string bodyMarkup(const std::string& html, const std::string& original)
{
    // Without a footnote section find gives npos, and substr then keeps the whole text.
    std::string body = html.substr(0, html.find("<section class=\"footnotes\""));
    const std::string originalBody = original.substr(0, original.find("<section class=\"footnotes\""));
    const auto rules = [](const std::string& markup) {
        std::size_t count = 0;
        for (std::size_t at = markup.find("<hr />"); at != std::string::npos; at = markup.find("<hr />", at + 1)) {
            ++count;
        }
        return count;
    };
    // When both arguments are the same rendering the counts are equal and nothing is cut, so the
    // original passes through the same steps unharmed.
    if (rules(body) == rules(originalBody) + 1) {
        // The rule written by gathering stands behind the body, so it is the last one; the body's
        // own rules come before it.
        body.erase(body.rfind("<hr />"), std::string_view("<hr />").size());
    }
    // Heading ids are left out: a reference to an undefined label becomes escaped text, which the
    // heading's slug reads where it skipped the reference before.
    constexpr std::string_view id = " id=\"";
    for (std::size_t at = body.find(id); at != std::string::npos; at = body.find(id, at)) {
        body.erase(at, body.find('"', at + id.size()) + 1 - at);
    }
    // Runs last: ids are already gone, and the links of references and the line breaks are removed
    // here.
    return contentMarkup(body);
}

} // namespace

TEST(FootnoteNumberingTest, RandomChaptersRenderTheSameBlocksAfterRenumbering)
{
    // Chapters stitched from lines that define, reference, nest, repeat and leave unused footnotes
    // between containers, rules, fences, tables and front-matter-like lines, with mixed line breaks.
    const std::u16string_view lines[] = {
        u"Text[^a] and [^b].",
        u"More[^c] text.",
        u"[^a]: Note A",
        u"[^b]: Note B[^c]",
        u"[^c]: Note C",
        u"[^u]: unused",
        u"[^1]: numeric label",
        u"[^A]: again",
        u"- item[^b]",
        u"- [^u]: unused in item",
        u"- [^c]: C in item",
        u"  indented",
        u"    four",
        u"> quote[^a]",
        u"> [^u]: unused in quote",
        u"lazy",
        u"# Heading[^c]",
        u"---",
        u"***",
        u"```\ncode\n```",
        u"$$\nx\n$$",
        u"| a | b |\n|---|---|\n| c[^a] | d |",
        u"<!-- c -->",
        u"",
        u"",
        u"",
        u"1. one",
        u"[^missing] here",
    };
    // The output of std::mt19937 is fixed by the standard and is used here through remainders
    // alone, so a seed gives the same chapters on each platform. An added or removed draw changes
    // the chapters after it.
    constexpr std::uint32_t seed = 20261214;
    constexpr int chapters = 10000;
    std::mt19937 random(seed);
    for (int chapter = 0; chapter < chapters; ++chapter) {
        // One to nine entries, so the source is never empty. An entry can span several lines, as
        // the fence, math and table entries do.
        const int lineCount = 1 + static_cast<int>(random() % 9);
        const bool mixedBreaks = random() % 4 == 0;
        const std::u16string_view usualBreak = random() % 3 == 0 ? u"\r\n" : u"\n";
        std::u16string source;
        for (int line = 0; line < lineCount; ++line) {
            source += lines[random() % std::size(lines)];
            source += mixedBreaks && random() % 2 == 0 ? u"\r\n" : usualBreak;
        }
        // Both kinds of break end in a line feed, so this drops the final break, or leaves a lone
        // carriage return where the last break was CR LF.
        if (random() % 5 == 0) {
            source.pop_back();
        }
        // Rendered once per chapter, since it does not depend on the gathering.
        const std::string before = TMBRenderHTML(source, TMBDialect::writing, {.firstFootnote = 1});
        for (const TMBFootnoteGathering gathering : {inPlace, atEnd}) {
            // A failure names the seed, the chapter and its source, which is enough to turn it
            // into a table row above.
            SCOPED_TRACE("seed " + std::to_string(seed) + ", chapter " + std::to_string(chapter) +
                         (gathering == atEnd ? ", gathered: " : ": ") + TMBToUTF8(source));
            const auto once = TMBNumberFootnotes(source, 1, TMBDialect::writing, gathering);
            const auto twice = TMBNumberFootnotes(once.first, 1, TMBDialect::writing, gathering);
            // ASSERT ends the test at the first chapter that fails, where EXPECT could repeat one
            // fault over thousands of chapters.
            ASSERT_EQ(twice.first, once.first);
            ASSERT_EQ(twice.second, once.second);
            const std::string after = TMBRenderHTML(once.first, TMBDialect::writing, {.firstFootnote = 1});
            ASSERT_EQ(footnoteItems(after), footnoteItems(before)) << TMBToUTF8(once.first);
            // The original rendering is passed as the reference in both calls, so a rule is
            // dropped only from the renumbered one.
            ASSERT_EQ(bodyMarkup(after, before), bodyMarkup(before, before)) << TMBToUTF8(once.first);
        }
    }
}
