/*
 * Builds random Markdown from nested random choices: document joins blocks, block picks a shape
 * and fills it with line, paragraph or item, and each draw goes through pick. The generator is the
 * caller's and advances with the draws, so the text depends on its state and on the order of
 * draws.
 */
#include "support/MixedBlocks.h"

#include <iterator>

namespace TMB::Testing {

std::u16string MixedBlocks::document()
{
    std::u16string text;
    const int blocks = pick(1, 6);
    for (int block = 0; block < blocks; ++block) {
        // One time in four a single newline separates blocks, so a block may run on into the one
        // before it.
        if (block > 0)
            text += pick(0, 3) == 0 ? u"\n" : u"\n\n";
        text += this->block();
    }
    // The blank line is needed because a link reference definition cannot interrupt a paragraph.
    if (pick(0, 3) == 0)
        text += u"\n\n[r]: /ref \"T\"";
    return text;
}

int MixedBlocks::pick(int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(random_);
}

std::u16string MixedBlocks::block()
{
    switch (pick(0, 16)) {
    case 0:
        return u"## " + line();
    case 1:
        return u"> " + paragraph(u"> ");
    case 2:
        return u"- " + paragraph(u"  ") + u"\n- " + line();
    case 3:
        return u"1. " + line() + u"\n   > " + line();
    case 4:
        return u"| a | b |\n| - | - |\n| " + item() + u" | " + item() + u" |";
    case 5:
        return u"```\ncode " + item() + u"\n```";
    case 6:
        return u"$$\nx^2\n$$";
    case 7:
        return u"<div>\n" + line() + u"\n</div>";
    case 8:
        return u"- [ ] " + line();
    case 9:
        return u"[^n]: " + paragraph(u"    ");
    case 10:
        return u"-\n- " + line() + u"\n-";
    case 11:
        return u"    indented " + item();
    case 12:
        return u"- " + line() + u"\n\n  ```\n  inner\n  ```\n- > $$\n  > y\n  > $$";
    // Values 13 to 16 land here, so on average 4 of 17 blocks are plain paragraphs.
    default:
        return paragraph(u"");
    }
}

std::u16string MixedBlocks::item()
{
    static const std::u16string_view items[] = {
        u"alpha",        u"*em*",       u"**strong b**",  u"~~gone~~", u"`code`",   u"[link](/u)",
        u"[ref][r]",     u"[](/empty)", u"![pic](p.png)", u"$x^2$",    u"==mark==", u"<em>tag</em>",
        u"<http://a.b>", u"[^n]",       u"a\\*b",         u"&amp;",    u"[[wiki]]", u"\U0001F600x",
        u"[*a* b](/l \"t\")", u"![](q.png)"};
    return std::u16string(items[pick(0, int(std::size(items)) - 1)]);
}

std::u16string MixedBlocks::line()
{
    std::u16string text = item();
    for (int more = pick(0, 3); more > 0; --more)
        text += u" " + item();
    return text;
}

std::u16string MixedBlocks::paragraph(std::u16string_view indent)
{
    std::u16string text = line();
    // Two spaces before the newline make a hard break. The indent keeps the next line inside its
    // container, as "> " does for a quote.
    for (int more = pick(0, 2); more > 0; --more)
        text += (pick(0, 1) == 0 ? u"\n" : u"  \n") + std::u16string(indent) + line();
    return text;
}

} // namespace TMB::Testing
