/*
 * Builds Markdown by drawing blocks at random until the text is long enough. Writer appends each
 * block to the caller's string: a block draws its kind, then its lines or items, and these draw
 * sentences made of words and inline markup. All draws come from one Dice in sequence, so the same
 * seed gives the same text, and adding, removing or reordering a draw changes what follows it.
 */
#include "MarkdownCorpus.h"

#include <array>
#include <string_view>

namespace TMB::Bench {
namespace {

// A small generator of our own, so the corpus is the same with every standard library.
class Dice {
public:
    // The product wraps at 32 bits and spreads neighbouring seeds apart. The + 1 gives seed 0 a
    // nonzero state, because the shifts below would turn a state of 0 into 0 for good.
    explicit Dice(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
    // Returns a value from 0 to bound - 1 by an xorshift step; bound must not be 0.
    std::uint32_t below(std::uint32_t bound)
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_ % bound;
    }

private:
    std::uint32_t state_;
};

constexpr std::array<std::string_view, 24> words = {
    "the",      "writer", "opens", "a",    "folder", "of",    "chapters", "and",  "reads", "each",  "line", "again",
    "Markdown", "keeps",  "plain", "text", "café",   "naïve", "Grüße",    "東京", "über",  "draft", "note", "page"};

// Holds a reference to the output string, which must outlive the writer.
class Writer {
public:
    Writer(std::string& out, std::uint32_t seed) : out_(out), dice_(seed) {}

    void words(std::size_t count)
    {
        for (std::size_t k = 0; k < count; ++k) {
            if (k > 0)
                out_ += ' ';
            // The qualified name is needed because the method words hides the array of the same
            // name.
            out_ += TMB::Bench::words[dice_.below(TMB::Bench::words.size())];
        }
    }

    // A sentence with some inline markup in it.
    void sentence()
    {
        words(3 + dice_.below(6));
        // One draw in eight, the 7, falls to the default and leaves the sentence without markup.
        switch (dice_.below(8)) {
        case 0:
            out_ += " *emphasis*";
            break;
        case 1:
            out_ += " **strong** text";
            break;
        case 2:
            out_ += " `code span`";
            break;
        case 3:
            out_ += " [a link](https://example.com/page) here";
            break;
        case 4:
            out_ += " [reference][ref1]";
            break;
        case 5:
            out_ += " with a note[^n1]";
            break;
        case 6:
            out_ += " and $x^2$";
            break;
        default:
            break;
        }
        out_ += '.';
    }

    void paragraph(std::string_view prefix = {})
    {
        const std::uint32_t lines = 1 + dice_.below(4);
        for (std::uint32_t k = 0; k < lines; ++k) {
            out_ += prefix;
            sentence();
            out_ += '\n';
        }
    }

    void list(int depth)
    {
        const bool ordered = dice_.below(3) == 0;
        const std::uint32_t items = 2 + dice_.below(4);
        // The indent per level matches the marker's width, three for "1. " and two for "- ", so an
        // ordered list at depth 2 starts after six spaces.
        const std::string indent(static_cast<std::size_t>(depth) * (ordered ? 3 : 2), ' ');
        for (std::uint32_t k = 0; k < items; ++k) {
            out_ += indent;
            out_ += ordered ? std::to_string(k + 1) + ". " : "- ";
            if (!ordered && dice_.below(4) == 0)
                out_ += dice_.below(2) == 0 ? "[ ] " : "[x] ";
            sentence();
            out_ += '\n';
            // Stops the recursion at depth 2, so lists nest at most three levels; above that, one
            // item in five gets a sublist.
            if (depth < 2 && dice_.below(5) == 0)
                list(depth + 1);
        }
    }

    void block()
    {
        // The draws 12 and 13 both reach the default, so a plain paragraph is twice as likely as
        // each other kind.
        switch (dice_.below(14)) {
        case 0:
            out_ += std::string(1 + dice_.below(3), '#') + ' ';
            words(2 + dice_.below(4));
            out_ += '\n';
            break;
        case 1:
            list(0);
            break;
        case 2:
            paragraph("> ");
            break;
        case 3:
            out_ += "```cpp\nint main() {\n    return 0;\n}\n```\n";
            break;
        case 4:
            // The second row has one cell fewer than the header, so parsers also meet a short row.
            out_ += "| Name | Value | Note |\n|:-----|------:|:----:|\n| a | 1 | x |\n| b | 2 |\n| c | 3 | z |\n";
            break;
        case 5:
            out_ += "<div class=\"box\">\n<p>inline html</p>\n</div>\n";
            break;
        case 6:
            // Definitions come by chance, so a reference may stand before its definition, have
            // several, or have none.
            out_ += "[ref1]: https://example.com/ref \"Title\"\n";
            break;
        case 7:
            out_ += "[^n1]: A footnote with text.\n    And a second line.\n";
            break;
        case 8:
            out_ += "$$\n\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}\n$$\n";
            break;
        case 9:
            out_ += "    indented code line\n    another line\n";
            break;
        case 10:
            out_ += "---\n";
            break;
        case 11:
            words(4);
            out_ += "\n=====\n";
            break;
        default:
            paragraph();
            break;
        }
        // The blank line closes the block. Without it, a "---" drawn after a paragraph would turn
        // that paragraph into a heading, and an HTML block would swallow the text after it.
        out_ += '\n';
    }

private:
    std::string& out_;
    Dice dice_;
};

} // namespace

std::string markdownCorpus(std::size_t minimumBytes, std::uint32_t seed)
{
    std::string out = "---\ntitle: Corpus\n---\n\n";
    // The last block is written whole and can run past the minimum; the extra room is there to
    // spare a reallocation.
    out.reserve(minimumBytes + 4096);
    Writer writer(out, seed);
    while (out.size() < minimumBytes)
        writer.block();
    return out;
}

const std::string& tenMegabyteCorpus()
{
    // Built on the first call and kept until exit, so repeated callers share one copy.
    static const std::string corpus = markdownCorpus(10 * 1024 * 1024);
    return corpus;
}

} // namespace TMB::Bench
