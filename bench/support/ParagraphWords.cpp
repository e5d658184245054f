/*
 * Builds each paragraph by drawing from one seeded generator: a word's length, then its letters,
 * then its punctuation mark. The draws come in that fixed order, so adding or moving one changes
 * the text that follows.
 */
#include "ParagraphWords.h"

#include <random>

namespace TMB::Bench {

std::vector<std::u16string> paragraphsOfWords(std::size_t count, std::size_t words, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> length(1, 12);
    std::uniform_int_distribution<int> letter(0, 25);
    std::uniform_int_distribution<int> punctuation(0, 15);
    std::vector<std::u16string> paragraphs;
    paragraphs.reserve(count);
    for (std::size_t p = 0; p < count; ++p) {
        std::u16string text;
        for (std::size_t w = 0; w < words; ++w) {
            if (w > 0) {
                text += u' ';
            }
            const int letters = length(random);
            for (int i = 0; i < letters; ++i) {
                // Just the paragraph's first letter is a capital, even after a full stop; 'A' + 25
                // gives 'Z'.
                text += static_cast<char16_t>((i == 0 && w == 0 ? u'A' : u'a') + letter(random));
            }
            const int mark = punctuation(random);
            if (mark == 0) {
                text += u',';
            } else if (mark == 1 || w + 1 == words) {
                text += u'.';
            }
        }
        paragraphs.push_back(std::move(text));
    }
    return paragraphs;
}

} // namespace TMB::Bench
