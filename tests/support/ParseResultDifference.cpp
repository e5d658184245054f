/*
 * Compares two parse results depth first and returns a message for the first mismatch, or an empty
 * string if none is found. firstDifference starts at the root blocks, then goes on to references
 * and diagnostics. blockDifference and inlineDifference call themselves for children, and a
 * non-empty result passes straight up to the caller.
 */
#include "ParseResultDifference.h"

namespace TMB::Testing {
namespace {

using namespace TMB::Loftra;

std::string slice(TMBSlice value)
{
    return "{" + std::to_string(value.begin) + "," + std::to_string(value.end) + "}";
}

// Joined without separators, as in [{0,3}{4,7}].
std::string slices(std::span<const TMBSlice> values)
{
    std::string out = "[";
    for (const TMBSlice& value : values)
        out += slice(value);
    return out + "]";
}

std::string inlineDifference(std::span<const TMBInline> expected, std::span<const TMBInline> actual,
                             const std::string& path)
{
    // Comparing counts first keeps the index valid for both spans, since the loop tests only the
    // size of expected.
    if (expected.size() != actual.size())
        return path + " inline count " + std::to_string(expected.size()) + " vs " + std::to_string(actual.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const TMBInline& a = expected[i];
        const TMBInline& b = actual[i];
        const std::string here = path + "/inline" + std::to_string(i);
        // Kinds are printed as their numbers, so the message has to be read against the order of
        // the enum.
        if (a.kind != b.kind)
            return here + " kind " + std::to_string(int(a.kind)) + " vs " + std::to_string(int(b.kind));
        if (!(a.source == b.source))
            return here + " source " + slice(a.source) + " vs " + slice(b.source);
        if (!(a.content == b.content))
            return here + " content " + slice(a.content) + " vs " + slice(b.content);
        if (a.text != b.text || a.title() != b.title())
            return here + " text or title";
        if (a.unitSources() != b.unitSources())
            return here + " unitSources " + slices(a.unitSources()) + " vs " + slices(b.unitSources());
        // The node's own fields come before its children, so a mismatch is reported at the
        // outermost node that shows it.
        if (std::string inner = inlineDifference(a.children, b.children, here); !inner.empty())
            return inner;
    }
    return {};
}

std::string blockDifference(const TMBBlock& a, const TMBBlock& b, const std::string& path)
{
    if (a.kind != b.kind)
        return path + " kind " + std::to_string(int(a.kind)) + " vs " + std::to_string(int(b.kind));
    if (!(a.source == b.source))
        return path + " source " + slice(a.source) + " vs " + slice(b.source);
    if (a.lines != b.lines)
        return path + " lines " + slices(a.lines) + " vs " + slices(b.lines);
    // These fields share one message, so it names the block but not which field differs.
    if (a.indents != b.indents || a.text != b.text || a.level != b.level || a.startNumber != b.startNumber ||
        a.alignment != b.alignment || a.ordered != b.ordered || a.tight != b.tight || a.task != b.task ||
        a.checked != b.checked || a.generated != b.generated || a.math != b.math || a.container != b.container)
        return path + " scalar fields";
    // Inline content is compared before child blocks; for the first inline of the root's third
    // child the path reads root/2/inline0.
    if (std::string inner = inlineDifference(a.inlines, b.inlines, path); !inner.empty())
        return inner;
    if (a.children.size() != b.children.size())
        return path + " child count " + std::to_string(a.children.size()) + " vs " + std::to_string(b.children.size());
    for (std::size_t i = 0; i < a.children.size(); ++i)
        if (std::string inner = blockDifference(a.children[i], b.children[i], path + "/" + std::to_string(i));
            !inner.empty())
            return inner;
    return {};
}

} // namespace

std::string firstDifference(const TMBParseResult& expected, const TMBParseResult& actual)
{
    if (std::string blocks = blockDifference(expected.root, actual.root, "root"); !blocks.empty())
        return blocks;
    // The loop below checks only a against its end, so equal sizes are what keeps b from running
    // past its own.
    if (expected.references.size() != actual.references.size())
        return "reference count";
    for (auto a = expected.references.begin(), b = actual.references.begin(); a != expected.references.end(); ++a, ++b)
        if (a->first != b->first || a->second.destination != b->second.destination ||
            a->second.title != b->second.title)
            return "reference entries";
    if (expected.diagnostics != actual.diagnostics)
        return "diagnostics";
    return {};
}

} // namespace TMB::Testing
