#pragma once
// Helpers shared inside the Markdown subsystem only; other subsystems use TMBMarkdown.h.

#include "TMBCore/markdown/TMBDocumentModel.h"
#include "TMBCore/markdown/TextUnits.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace TMB::Loftra::detail {

// Recognises one HTML character reference at `position` (the "&") that must end before `end`.
// On success appends the decoded value to `out`, sets `next` past the ";" and returns true;
// on failure leaves `out` and `next` unchanged.
bool entity(std::u16string_view text, std::size_t position, std::size_t end, std::size_t& next, std::u16string& out);

// Appends one code point as one UTF-16 unit or a surrogate pair.
void appendPoint(std::u16string& out, char32_t codePoint);

// Writes the text as UTF-8 at `out`, which has room for three bytes per unit, and returns the end
// of what it wrote. An unpaired surrogate becomes U+FFFD.
char* appendUTF8(std::u16string_view text, char* out);

// The inline parser's whitespace test; U+0000 stands for a missing neighbour.
bool space(char32_t codePoint);

// Unicode general categories Pc, Pd, Pe, Pf, Pi, Po and Ps (not S): the domain punctuation of extended autolinks.
bool hostPunctuation(char32_t codePoint);

} // namespace TMB::Loftra::detail

// ---- Block scanner: shared by BlockScanner.cpp, ContainerBlocks.cpp, LeafBlocks.cpp, HtmlBlocks.cpp,
// ReferenceDefinitions.cpp and PipeTables.cpp.

namespace TMB::Loftra::detail {

// One line as the container that holds it sees it: `begin` is after the prefixes of the enclosing quotes and
// list items; `pending` spaces are what is left of a tab that a prefix only partly used.
// A document has a Line for every line of its text, so the struct is kept to 24 bytes.
struct Line {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::int32_t column = 0;
    std::uint8_t pending = 0;     // at most 3: a tab is 4 columns wide
    std::uint8_t breakLength = 0; // the units of the line break after `end`: 0, 1 (LF or CR) or 2 (CR LF)
    bool lazy = false;

    // Where the following line begins.
    std::uint64_t next() const { return end + breakLength; }
};

struct ListMark {
    TMBSlice marker;
    bool ordered = false;
    char16_t delimiter = 0;
    std::int32_t number = 0;
    std::int32_t indent = 0;
    std::int32_t contentIndent = 0;
    std::uint64_t contentBegin = 0;
    std::int32_t contentColumn = 0;
    std::int32_t contentPending = 0;
    bool found = false;
};

struct Fence {
    char16_t marker = 0;
    std::uint64_t length = 0;
    std::uint64_t infoBegin = 0;
    std::int32_t indent = 0;
    bool found = false;
};

struct HtmlStart {
    std::int32_t kind = 0;
    std::u16string_view endMarker; // kinds 1 to 5; kind 1 ends at any of the four raw-text closing tags
    bool found = false;
};

// The first unit of a line that is neither space nor tab (or `end`) and the columns in front of it.
struct Lead {
    std::uint64_t at = 0;
    std::int32_t columns = 0;
};

// The lines a scan reads: the document's, or a stretch of them that a container has rewritten in place
// as its content lines. A container's content line stands where its source line stood (lazy lines and
// blank lines unchanged), so nested containers share the document's one line list, and lines inside
// deep containers cost no more than lines at the top.
using Lines = std::span<Line>;

// Whether a line whose first unit past its indentation is `unit` may open a block marked at that unit (an
// ATX heading, a fence, a math block, a rule, a quote, a list item, an HTML block, a reference or footnote
// definition) or underline a setext heading. A line led by any other unit, as most lines of prose are by
// a letter, is indented code, a table row or paragraph text, so the scanner asks it nothing else.
inline bool mayOpenBlock(char16_t unit)
{
    switch (unit) {
    case u'#':
    case u'`':
    case u'~':
    case u'$':
    case u'*':
    case u'-':
    case u'_':
    case u'+':
    case u'=':
    case u'>':
    case u'<':
    case u'[':
        return true;
    default:
        return unit >= u'0' && unit <= u'9';
    }
}

// The working state of one scan. Every operation reads the text; only the reference map and the
// diagnostics are written.
class Scanner {
public:
    Scanner(std::u16string_view text, TMBDialect dialect, std::map<std::u16string, TMBReference>& references,
            std::vector<std::string>& diagnostics);

    // Whether the lines are the document's own or a container's.
    enum class Level { document, container };
    TMBBlockList blocks(Lines lines, std::int32_t depth, Level level);

    // Lines and columns.
    // Every test a container makes of one line asks again: the last answer is kept, and given here
    // without a call.
    Lead lead(const Line& line) const
    {
        const Line& asked = lastLead_.first;
        if (line.begin == asked.begin && line.end == asked.end && line.column == asked.column &&
            line.pending == asked.pending)
            return lastLead_.second;
        return rememberedLead(line);
    }
    Lead measuredLead(const Line& line) const;
    std::int32_t indentation(const Line& line) const { return lead(line).columns; }
    bool blank(const Line& line) const { return lead(line).at == line.end; }
    Line advance(Line line, std::uint64_t to) const;
    Line removeIndentation(Line line, std::int32_t columns) const;
    std::int32_t columnAfter(std::int32_t column, std::uint64_t from, std::uint64_t to) const;
    TMBSlice trimmed(const Line& line) const;
    // Appends lines [from, to) to `block` as content lines, each after removing `removedColumns` columns of
    // indentation, with the pending spaces left in front of each as its indent.
    void keepLines(TMBBlock& block, const Lines& lines, std::size_t from, std::size_t to,
                   std::int32_t removedColumns = 0) const;

    // Containers.
    bool quote(const Line& line, Line* out) const;
    ListMark listMark(const Line& line) const;
    bool paragraphContinuation(const Line& line, bool afterParagraph) const;
    // Whether a container's content so far ends in paragraph text, the only text a lazy line may continue.
    // A table's delimiter row closes the paragraph above it, and the table's rows are no paragraph text.
    struct OpenParagraph {
        bool open = false;
        bool inTable = false;
        Line last; // the last content line without the markers of the containers it opens
    };
    void followContent(OpenParagraph& state, const Line& content) const;
    // A container's content lines and how far its open paragraph has followed them. Only a line that may
    // be lazy asks whether a paragraph is open, so the content is followed then, not at every line:
    // nested containers would otherwise follow each line once per level.
    struct FollowedContent {
        Lines lines; // the content lines so far
        std::size_t followed = 0;
        OpenParagraph state{};

        // Blank lines end the paragraph; what comes after them is followed from a fresh state.
        void restart()
        {
            state = {};
            followed = lines.size();
        }
        // The lazy line just added continues the open paragraph.
        void lazyLine()
        {
            state.last = lines.back();
            followed = lines.size();
        }
    };
    bool paragraphOpen(FollowedContent& content) const;
    bool interrupts(const Line& line) const;
    // Marks line `first` as a lazy line, and with it the plain lines that follow it (as far as `lines`
    // go), and gives the end of that run. A plain line starts at once with a unit no block opens with:
    // it is never blank, a container's marker or an interruption, so after a lazy line it is one too, and
    // no container rewrites it. Nested containers meet the same run once per level: the first marks it,
    // the others step over what it marked.
    std::size_t markLazyRun(Lines lines, std::size_t first) const;
    // Containers rewrite their lines in place as their content lines.
    TMBBlock blockQuote(Lines lines, std::size_t start, std::size_t& next, std::int32_t depth);
    TMBBlock list(Lines lines, std::size_t start, std::size_t& next, std::int32_t depth);
    // The block marked at the first unit of line `start`, tried in the order of precedence, or none.
    std::optional<TMBBlock> markedBlock(Lines lines, std::size_t start, std::size_t& next, std::int32_t depth,
                                        Level level);
    std::optional<TMBBlock> footnote(Lines lines, std::size_t start, std::size_t& next, std::int32_t depth);

    // Leaf blocks.
    std::int32_t atx(const Line& line, TMBSlice* content) const;
    Fence fence(const Line& line) const;
    bool math(const Line& line) const;
    bool thematicBreak(const Line& line) const;
    HtmlStart html(const Line& line) const;
    // The end marker an HTML block of kinds 1 to 5 opened on `first` still lacks after `last`, or nothing.
    std::u16string htmlBlockCloser(const Line& first, const Line& last) const;
    std::int32_t setext(const Line& line) const;
    std::optional<TMBBlock> frontMatter(const Lines& lines, std::size_t& next) const;
    TMBBlock atxHeading(const Line& line) const;
    TMBBlock fencedCode(const Lines& lines, std::size_t start, std::size_t& next) const;
    TMBBlock mathBlock(const Lines& lines, std::size_t start, std::size_t& next) const;
    TMBBlock indentedCode(const Lines& lines, std::size_t start, std::size_t& next) const;
    TMBBlock htmlBlock(const Lines& lines, std::size_t start, std::size_t& next, const HtmlStart& opening) const;
    std::optional<TMBBlock> reference(const Lines& lines, std::size_t start, std::size_t& next);
    TMBBlock paragraph(const Lines& lines, std::size_t start, std::size_t& next) const;

    // Pipe tables.
    std::vector<TMBSlice> cells(const Line& line) const;
    std::optional<std::vector<TMBCellAlignment>> tableAlignment(const Line& line) const;
    // Asked at every line of a paragraph: the line below is seldom a delimiter row, and that mostly
    // shows at its first unit already.
    bool startsTable(const Lines& lines, std::size_t i) const
    {
        // Only paragraph text can be a lazy line, and a delimiter row is none.
        return i + 1 < lines.size() && !lines[i + 1].lazy && mayStartDelimiterRow(lines[i + 1]) &&
               tableHead(lines[i], lines[i + 1]);
    }
    // Whether `line` may be a table's delimiter row, as far as its first unit tells (an empty line, as
    // the last line of most paragraphs is followed by, is none).
    bool mayStartDelimiterRow(const Line& line) const
    {
        if (line.begin == line.end)
            return false;
        const char16_t first = text[line.begin];
        return isSpaceOrTab(first) || first == u'|' || first == u':' || first == u'-';
    }
    bool tableHead(const Line& header, const Line& delimiter) const;
    TMBBlock table(const Lines& lines, std::size_t start, std::size_t& next);

    const std::u16string_view text;
    const TMBDialect dialect;

private:
    // A line without the markers of the containers it opens, and whether that rest can never be paragraph text.
    struct Stripped {
        std::uint64_t end = UINT64_MAX;
        std::vector<Line> starts; // every state the strip passed through, the line itself first
        bool capped = false;      // the strip stopped at the depth limit, not at the rest's own content
        Line rest;
        bool opensNoParagraph = false;
    };
    const Stripped& stripContainers(const Line& line) const;
    std::uint64_t ruleTailStart(std::uint64_t end, char16_t marker) const;
    Lead longLead(const Line& line) const;
    Lead rememberedLead(const Line& line) const;

    std::map<std::u16string, TMBReference>& references_;
    std::vector<std::string>& diagnostics_;
    std::size_t generatedCells_ = 0; // made-up cells of every table so far

    // The thematic-break test runs again on shorter and shorter rests of one line while nested list markers
    // are stripped; remembering the last answer keeps that from walking the line once per marker.
    struct RuleTail {
        std::uint64_t end = UINT64_MAX;
        char16_t marker = 0;
        std::uint64_t start = 0;
    };
    mutable RuleTail ruleTail_;

    // Indentation longer than this is read once per line and remembered, by the line's end.
    static constexpr std::uint64_t shortIndentation = 8;
    struct LeadSpan {
        std::uint64_t start = 0;   // where the read began
        std::uint64_t end = 0;     // the first unit that is neither space nor tab, or the line end
        std::uint64_t lastTab = 0; // the last tab in [start, end), or UINT64_MAX
    };
    mutable std::unordered_map<std::uint64_t, LeadSpan> longLeads_;
    mutable std::pair<std::uint64_t, LeadSpan*> lastLongLead_{UINT64_MAX, nullptr}; // the line asked last
    // The last answer of `lead`.
    mutable std::pair<Line, Lead> lastLead_{Line{.begin = UINT64_MAX}, Lead{}};
    mutable Stripped stripped_;
    // A paragraph's lines as its scan measures them, so that each line's lead is measured once.
    mutable std::vector<TMBSlice> paragraphLines_;
    // The document's lines, and for each plain line a lazy run has marked, the index one past that run's
    // last line (else 0), once a run is marked.
    std::span<const Line> documentLines_;
    mutable std::vector<std::size_t> lazyRunEnds_;
};

// A block of the given kind and extent with every other field at its default.
TMBBlock leafBlock(TMBBlockKind kind, TMBSlice source);

} // namespace TMB::Loftra::detail
