/*
 * Writes Markdown by cycling through twelve block positions until the text is long enough.
 * paragraph() is made of sentence() calls, and both draw from the one generator that proseDocument
 * seeds with a fixed number, so changing the number of draws anywhere shifts the text after it.
 */
#include "ProseDocument.h"

#include <array>
#include <random>

namespace TMB::Bench {
namespace {

constexpr std::array<const char16_t*, 16> words = {u"the",   u"writer",  u"keeps",    u"a",     u"quiet", u"page",
                                                   u"where", u"every",   u"sentence", u"finds", u"its",   u"place",
                                                   u"and",   u"nothing", u"moves",    u"twice"};

std::u16string sentence(std::mt19937& random)
{
    std::u16string out;
    // 8 to 19 words.
    const int count = 8 + static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) {
        std::u16string word = words[random() % words.size()];
        // Three of 24 outcomes add markup, so about one word in eight has it.
        switch (random() % 24) {
        case 0:
            word = u"*" + word + u"*";
            break;
        case 1:
            word = u"**" + word + u"**";
            break;
        case 2:
            word = u"`" + word + u"`";
            break;
        default:
            break;
        }
        out += (i == 0 ? u"" : u" ") + word;
    }
    return out + u".";
}

std::u16string paragraph(std::mt19937& random)
{
    std::u16string out = sentence(random);
    // With the first sentence this makes 3 to 7.
    const int more = 2 + static_cast<int>(random() % 5);
    for (int i = 0; i < more; ++i)
        out += u" " + sentence(random);
    return out;
}

} // namespace

std::u16string proseDocument(std::size_t units)
{
    std::mt19937 random(7);
    std::u16string text;
    int block = 0;
    // The length is checked between blocks, in UTF-16 units, so the last block may overrun
    // `units`; zero gives an empty text.
    while (text.size() < units) {
        switch (block++ % 12) {
        case 0:
            text += u"## " + sentence(random);
            break;
        case 4:
            text += u"- " + sentence(random) + u"\n- " + sentence(random);
            break;
        case 7:
            text += u"> " + paragraph(random);
            break;
        case 10:
            text += u"```\ncode(block);\n```";
            break;
        default:
            text += paragraph(random);
            break;
        }
        text += u"\n\n";
    }
    return text;
}

} // namespace TMB::Bench
