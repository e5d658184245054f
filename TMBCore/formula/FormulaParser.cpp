// Recursive-descent parser of the formula language. Recursion is bounded by the nesting limit, and every
// node counts against the node limit, so no body can exhaust the stack or build an unbounded tree.

#include "TMBCore/formula/TMBFormulaParser.h"

#include "TMBCore/markdown/TextUnits.h"

#include <array>

namespace TMB::Formula {
namespace {

// Reads a formula body from left to right into a tree of nodes whose source ranges are offsets
// into that body. A row gathers atoms up to its closing unit; an atom is a glyph or leads back
// into a row through a group, a fence or a command, and the scripts typed after it are wrapped
// around it. All methods share one position that only moves forward, so there is no backtracking.
// The first error is thrown with the position reached, and TMBParseFormula turns it into a result
// without a tree.
constexpr std::uint64_t maxNodes = 16384;
// The largest depth still accepted: 64 nested brackets parse and the 65th fails. A braced script
// costs two levels, one for the script and one for its row.
constexpr std::uint32_t maxDepth = 64;

struct Command {
    std::u16string_view name;
    std::u16string_view glyph;
    TMBFormulaRole role;
    TMBFormulaSpacing spacing;
};

// Names are compared whole and with their case, so the order of the entries does not matter. The
// size in the type has to grow with the list, as surplus entries do not compile.
constexpr std::array<Command, 17> commands = {{
    {u"alpha", u"\u03B1", TMBFormulaRole::variable, TMBFormulaSpacing::ordinary},
    {u"beta", u"\u03B2", TMBFormulaRole::variable, TMBFormulaSpacing::ordinary},
    {u"gamma", u"\u03B3", TMBFormulaRole::variable, TMBFormulaSpacing::ordinary},
    {u"theta", u"\u03B8", TMBFormulaRole::variable, TMBFormulaSpacing::ordinary},
    {u"lambda", u"\u03BB", TMBFormulaRole::variable, TMBFormulaSpacing::ordinary},
    {u"pi", u"\u03C0", TMBFormulaRole::variable, TMBFormulaSpacing::ordinary},
    {u"sigma", u"\u03C3", TMBFormulaRole::variable, TMBFormulaSpacing::ordinary},
    {u"omega", u"\u03C9", TMBFormulaRole::variable, TMBFormulaSpacing::ordinary},
    {u"Delta", u"\u0394", TMBFormulaRole::variable, TMBFormulaSpacing::ordinary},
    {u"Omega", u"\u03A9", TMBFormulaRole::variable, TMBFormulaSpacing::ordinary},
    {u"infty", u"\u221E", TMBFormulaRole::number, TMBFormulaSpacing::ordinary},
    {u"times", u"\u00D7", TMBFormulaRole::operatorSymbol, TMBFormulaSpacing::binary},
    {u"cdot", u"\u00B7", TMBFormulaRole::operatorSymbol, TMBFormulaSpacing::binary},
    {u"pm", u"\u00B1", TMBFormulaRole::operatorSymbol, TMBFormulaSpacing::binary},
    {u"le", u"\u2264", TMBFormulaRole::operatorSymbol, TMBFormulaSpacing::relation},
    {u"ge", u"\u2265", TMBFormulaRole::operatorSymbol, TMBFormulaSpacing::relation},
    {u"ne", u"\u2260", TMBFormulaRole::operatorSymbol, TMBFormulaSpacing::relation},
}};

// Units that a backslash turns into a plain glyph.
constexpr std::u16string_view escapable = u"{}_^$%&";

// Other kinds of space, such as a no-break space, are not skipped; atom refuses them as
// unsupported syntax.
bool isWhitespace(char16_t unit)
{
    return unit == u'\t' || unit == u'\n' || unit == u'\r' || unit == u' ';
}
// ASCII letters only. A Greek letter typed directly is refused by atom and has to be written as a
// command.
bool isLetter(char16_t unit)
{
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
}
bool isDigit(char16_t unit)
{
    return unit >= u'0' && unit <= u'9';
}
// The offset of the first unpaired surrogate, if any.
std::optional<std::uint64_t> unpairedSurrogate(std::u16string_view body)
{
    const std::size_t offset = Loftra::detail::firstUnpairedSurrogate(body);
    if (offset == body.size()) {
        return std::nullopt;
    }
    return offset;
}

// Thrown inside the parser only; TMBParseFormula turns it into the result's error.
struct ParseFailure {
    TMBFormulaError error;
    // Offset in UTF-16 units of the body. It is where parsing had got to, so for a unit that atom
    // refuses it lies just after that unit: 1 for a body of "#".
    std::uint64_t position;
};

struct Parser {
    std::u16string_view body;
    std::uint64_t position = 0;
    // Counts every node created, including the rows of groups and fences. "(a)" costs five: the
    // fence, its two brackets, the inner row and the letter.
    std::uint64_t nodeCount = 0;

    [[noreturn]] void fail(TMBFormulaError error) const { throw ParseFailure{error, position}; }

    bool atEnd() const { return position >= body.size(); }

    void skipWhitespace()
    {
        while (!atEnd() && isWhitespace(body[position])) {
            ++position;
        }
    }

    void checkDepth(std::uint32_t depth) const
    {
        if (depth > maxDepth) {
            fail(TMBFormulaError::limitExceeded);
        }
    }

    // The one place that creates nodes, which is what makes the limit hold. The source ends at the
    // current position, so a glyph must be created after its units are consumed, while nodes with
    // children get their end corrected once those are read.
    TMBFormulaNode node(TMBFormulaNodeKind kind, std::uint64_t begin)
    {
        if (nodeCount == maxNodes) {
            fail(TMBFormulaError::limitExceeded);
        }
        ++nodeCount;
        TMBFormulaNode created;
        created.kind = kind;
        created.source = {begin, position};
        return created;
    }

    TMBFormulaNode glyph(std::uint64_t begin, std::u16string_view text, TMBFormulaRole role, TMBFormulaSpacing spacing)
    {
        TMBFormulaNode created = node(TMBFormulaNodeKind::glyph, begin);
        created.text = text;
        created.role = role;
        created.spacing = spacing;
        return created;
    }

    // A sequence of atoms up to the unit `close`, which it consumes; 0 means up to the end of the body.
    TMBFormulaNode row(char16_t close, std::uint32_t depth)
    {
        checkDepth(depth);
        TMBFormulaNode result = node(TMBFormulaNodeKind::row, position);
        while (true) {
            skipWhitespace();
            if (atEnd()) {
                if (close != 0) {
                    fail(TMBFormulaError::unbalancedGrouping);
                }
                result.source.end = body.size();
                return result;
            }
            // Has to come before the call to atom, which treats every closing unit as an error.
            // That is also how a mismatch is found: in "(a]" the "]" is not the expected unit,
            // reaches atom and fails as unbalanced.
            if (close != 0 && body[position] == close) {
                ++position;
                result.source.end = position;
                return result;
            }
            result.children.push_back(scripted(atom(depth), depth));
        }
    }

    // The base with any superscript and subscript that follow it, in either order.
    TMBFormulaNode scripted(TMBFormulaNode base, std::uint32_t depth)
    {
        std::optional<TMBFormulaNode> superscript;
        std::optional<TMBFormulaNode> subscript;
        // Kept apart from the position, which also runs over the whitespace after the last script.
        // In "x^2 + 1" the node ends at 3 although the position has already moved to 4.
        std::uint64_t end = base.source.end;
        while (true) {
            skipWhitespace();
            if (atEnd() || (body[position] != u'^' && body[position] != u'_')) {
                break;
            }
            std::optional<TMBFormulaNode>& slot = body[position] == u'^' ? superscript : subscript;
            ++position;
            if (slot) {
                fail(TMBFormulaError::duplicateScript);
            }
            // A script is a single atom without scripts of its own, so in "x^a_b" the b becomes
            // the subscript of x, and "x^-2" raises only the minus. Longer scripts need braces.
            TMBFormulaNode script = atom(depth + 1);
            // Catches "x^{}". An empty fence passes, because its row holds the two brackets.
            if (script.kind == TMBFormulaNodeKind::row && script.children.empty()) {
                fail(TMBFormulaError::missingArgument);
            }
            end = script.source.end;
            slot = std::move(script);
        }
        if (!superscript && !subscript) {
            return base;
        }
        TMBFormulaNode result = node(TMBFormulaNodeKind::scripts, base.source.start);
        result.source.end = end;
        // A row spaces its children by their own class alone, so without this an operator would
        // lose its room as soon as it carried a script.
        result.spacing = base.spacing;
        result.hasSuperscript = superscript.has_value();
        result.hasSubscript = subscript.has_value();
        result.children.push_back(std::move(base));
        // Stored with the superscript first however they were typed, since the layout finds them
        // by place: "x_1^2" gives x, 2, 1.
        for (auto* script : {&superscript, &subscript}) {
            if (*script) {
                result.children.push_back(std::move(**script));
            }
        }
        return result;
    }

    TMBFormulaNode atom(std::uint32_t depth)
    {
        checkDepth(depth);
        skipWhitespace();
        // A row tests for the end before it asks for an atom, so this is reached when a script
        // marker is the last thing in the body, as in "x^".
        if (atEnd()) {
            fail(TMBFormulaError::missingArgument);
        }
        const std::uint64_t begin = position;
        const char16_t unit = body[position++];
        const std::u16string_view typed = body.substr(begin, 1);
        switch (unit) {
        case u'{': {
            TMBFormulaNode group = row(u'}', depth + 1);
            group.source.start = begin;
            return group;
        }
        case u'(':
        case u'[':
            return fence(begin, unit == u'(' ? u')' : u']', depth);
        case u'\\':
            return command(begin, depth);
        case u'+':
        case u'-':
        case u'*':
        case u'/':
            return glyph(begin, typed, TMBFormulaRole::operatorSymbol, TMBFormulaSpacing::binary);
        case u'=':
        case u'<':
        case u'>':
            return glyph(begin, typed, TMBFormulaRole::operatorSymbol, TMBFormulaSpacing::relation);
        case u',':
        case u':':
        case u';':
            return glyph(begin, typed, TMBFormulaRole::operatorSymbol, TMBFormulaSpacing::punctuation);
        case u'.':
            return glyph(begin, typed, TMBFormulaRole::number, TMBFormulaSpacing::ordinary);
        // Closing units that belong to an open group or fence were consumed by its row, so one
        // that arrives here matches nothing.
        case u')':
        case u']':
        case u'}':
            fail(TMBFormulaError::unbalancedGrouping);
        default:
            break;
        }
        if (isLetter(unit)) {
            return glyph(begin, typed, TMBFormulaRole::variable, TMBFormulaSpacing::ordinary);
        }
        // Each digit is a glyph of its own, so "12" takes two nodes and "x^12" raises only the 1.
        if (isDigit(unit)) {
            return glyph(begin, typed, TMBFormulaRole::number, TMBFormulaSpacing::ordinary);
        }
        fail(TMBFormulaError::unsupportedSyntax);
    }

    // "(" or "[" at `begin`, already consumed: a row of the opening glyph, the inner row and the closing glyph.
    TMBFormulaNode fence(std::uint64_t begin, char16_t close, std::uint32_t depth)
    {
        // The calls depend on the position: the opening glyph is made while it is just after the
        // bracket, the closing one right after the inner row has consumed its unit. For "(a)" the
        // sources are 0 to 1, 1 to 3 and 2 to 3, and the whole is 0 to 3.
        TMBFormulaNode result = node(TMBFormulaNodeKind::row, begin);
        result.children.push_back(
            glyph(begin, body.substr(begin, 1), TMBFormulaRole::delimiter, TMBFormulaSpacing::opening));
        result.children.push_back(row(close, depth + 1));
        result.children.push_back(
            glyph(position - 1, body.substr(position - 1, 1), TMBFormulaRole::delimiter, TMBFormulaSpacing::closing));
        result.source.end = position;
        return result;
    }

    // A backslash at `begin`, already consumed: an escaped unit, "\frac", "\sqrt" or a command of the table.
    TMBFormulaNode command(std::uint64_t begin, std::uint32_t depth)
    {
        const std::uint64_t nameBegin = position;
        // Takes the longest run of letters, so "\pix" is looked up as "pix" and fails, while "\pi
        // x" and "\pi2" work.
        while (!atEnd() && isLetter(body[position])) {
            ++position;
        }
        const std::u16string_view name = body.substr(nameBegin, position - nameBegin);
        if (name.empty()) {
            // An escaped bracket is an ordinary glyph that opens and closes nothing, so it needs
            // no partner. Its text leaves out the backslash, but its source covers both units.
            if (atEnd() || escapable.find(body[position]) == std::u16string_view::npos) {
                fail(TMBFormulaError::unsupportedSyntax);
            }
            ++position;
            return glyph(begin, body.substr(position - 1, 1), TMBFormulaRole::delimiter, TMBFormulaSpacing::ordinary);
        }
        if (name == u"frac" || name == u"sqrt") {
            const bool fraction = name == u"frac";
            TMBFormulaNode result = node(fraction ? TMBFormulaNodeKind::fraction : TMBFormulaNodeKind::root, begin);
            // Arguments are kept in the order typed, which the layout relies on: numerator first,
            // then denominator.
            for (int argument = 0; argument < (fraction ? 2 : 1); ++argument) {
                result.children.push_back(group(depth));
            }
            result.source.end = position;
            return result;
        }
        for (const Command& known : commands) {
            if (known.name == name) {
                return glyph(begin, known.glyph, known.role, known.spacing);
            }
        }
        fail(TMBFormulaError::unsupportedSyntax);
    }

    // The mandatory, non-empty braced argument of "\frac" or "\sqrt".
    TMBFormulaNode group(std::uint32_t depth)
    {
        skipWhitespace();
        if (atEnd() || body[position] != u'{') {
            fail(TMBFormulaError::missingArgument);
        }
        const std::uint64_t begin = position++;
        TMBFormulaNode argument = row(u'}', depth + 1);
        argument.source.start = begin;
        if (argument.children.empty()) {
            fail(TMBFormulaError::missingArgument);
        }
        return argument;
    }
};

} // namespace

// An empty or blank body is not an error and gives a row without children. On failure the result
// has no tree, only the error and its offset.
TMBFormulaParseResult TMBParseFormula(std::u16string_view body)
{
    // Tested before anything reads the body, so the work done on an oversized one stays constant.
    // The offset is 0 because no single unit is to blame.
    if (body.size() > maxFormulaBodyLength) {
        return {std::nullopt, TMBFormulaError::limitExceeded, 0};
    }
    // Done ahead of parsing, so broken text is reported as such even when a syntax error comes
    // earlier in the body.
    if (const auto offset = unpairedSurrogate(body)) {
        return {std::nullopt, TMBFormulaError::invalidText, *offset};
    }
    Parser parser{body};
    try {
        return {parser.row(0, 0), TMBFormulaError::none, 0};
    } catch (const ParseFailure& failure) {
        return {std::nullopt, failure.error, failure.position};
    }
}

} // namespace TMB::Formula
