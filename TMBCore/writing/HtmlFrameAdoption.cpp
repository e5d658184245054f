// Giving inline HTML emphasis ("<em>", "<strong>") over to Markdown delimiters before a formatting
// command or the Return key changes its structure. Each touched span is rewritten in the first form that
// leaves the document showing and meaning exactly what it showed before: its content written with the
// writer's delimiters, or one plain delimiter pair, and when the delimiters cannot open or close against
// the text beside the span, with that neighbouring character written as a character reference.
//
// Every form is proved on a whole candidate document. A rewrite that stays inside one single-line
// top-level paragraph is re-parsed as that paragraph alone (the session proves the rest unchanged), so
// trying several forms does not re-read the whole document each time.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {
namespace detail {
namespace {

std::u16string_view sliceOf(std::u16string_view text, TMBSlice slice)
{
    return text.substr(slice.begin, slice.end - slice.begin);
}

using SourceEdit = SourceReplacement;

// A source position of the old text moved by the edits before it.
std::uint64_t mapped(const std::vector<SourceEdit>& edits, std::uint64_t position)
{
    std::int64_t shift = 0;
    for (const SourceEdit& edit : edits)
        if (edit.slice.end <= position)
            shift += static_cast<std::int64_t>(edit.text.size()) -
                     static_cast<std::int64_t>(edit.slice.end - edit.slice.begin);
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(position) + shift);
}

TMBSlice mapped(const std::vector<SourceEdit>& edits, TMBSlice slice)
{
    return {mapped(edits, slice.begin), mapped(edits, slice.end)};
}

// A Markdown form shown on its own: only root paragraphs, the same glyphs with the same faces.
bool reproduces(std::u16string_view markdown, const FacedText& shown)
{
    const TMBLoftraSession alone{std::u16string(markdown)};
    for (const TMBBlock& block : rootOf(alone).children)
        if (block.kind != TMBBlockKind::paragraph)
            return false;
    const TMBVisualMap& map = mapOf(alone);
    return facedText(map, {0, map.text->size()}) == shown;
}

// The Markdown of a span's content with every face it shows written by the face writer, its text plain
// where that reads the same and escaped otherwise.
std::u16string bodyForm(const FacedText& shown)
{
    std::u16string markdown;
    for (const TextSpelling spelling : {TextSpelling::source, TextSpelling::escaped}) {
        FaceMarkdownWriter writer;
        for (std::size_t first = 0; first < shown.text.size();) {
            std::size_t last = first;
            while (last < shown.text.size() && shown.faces[last] == shown.faces[first])
                ++last;
            const std::u16string_view text = std::u16string_view(shown.text).substr(first, last - first);
            if (shown.faces[first] & TMBFace::code)
                writer.code(text, shown.faces[first]);
            else
                writer.text(text, shown.faces[first]);
            first = last;
        }
        markdown = writer.finish(spelling).markdown;
        if (reproduces(markdown, shown))
            break;
    }
    return markdown;
}

bool sameBlockShape(const TMBBlock& before, const TMBBlock& after, const std::vector<SourceEdit>& edits)
{
    if (before.kind != after.kind || mapped(edits, before.source) != after.source || before.level != after.level ||
        before.startNumber != after.startNumber || before.alignment != after.alignment ||
        before.ordered != after.ordered || before.tight != after.tight || before.task != after.task ||
        before.checked != after.checked || before.text != after.text || before.indents != after.indents ||
        before.lines.size() != after.lines.size() || before.children.size() != after.children.size())
        return false;
    for (std::size_t i = 0; i < before.lines.size(); ++i)
        if (mapped(edits, before.lines[i]) != after.lines[i])
            return false;
    // Containers nest no deeper than the scanner's container limit, so this recursion is bounded.
    for (std::size_t i = 0; i < before.children.size(); ++i)
        if (!sameBlockShape(before.children[i], after.children[i], edits))
            return false;
    return true;
}

// Whether the candidate's blocks have the session's shapes, the edits applied. Where the candidate's
// receipt shows that its parse re-read only the blocks holding the edits and moved every other one by
// them, only the re-read blocks are compared.
bool sameShapes(const TMBLoftraSession& session, const TMBLoftraSession& candidate,
                const std::vector<SourceEdit>& edits)
{
    const TMBBlock& before = rootOf(session);
    const TMBBlock& after = rootOf(candidate);
    const auto& receipt = candidate.receipt();
    const TMBSlice edited{edits.front().slice.begin, edits.back().slice.end};
    if (!receipt || receipt->oldGeneration != session.generation() ||
        receipt->newGeneration != candidate.generation() || receipt->oldBlocks != receipt->newBlocks ||
        before.children.size() != after.children.size() ||
        receipt->blockIndex + receipt->oldBlocks > before.children.size() || edited.begin < receipt->oldSource.begin ||
        edited.end > receipt->oldSource.end)
        return sameBlockShape(before, after, edits);
    for (std::size_t index = receipt->blockIndex; index < receipt->blockIndex + receipt->oldBlocks; ++index)
        if (!sameBlockShape(before.children[index], after.children[index], edits))
            return false;
    return true;
}

class FrameAdoption {
public:
    explicit FrameAdoption(const TMBLoftraSession& live) : session(live) {}

    // The edits as one replacement, when the document it gives shows and means what it did.
    std::optional<SourceReplacement> verified(std::vector<SourceEdit> edits) const
    {
        std::sort(edits.begin(), edits.end(),
                  [](const SourceEdit& a, const SourceEdit& b) { return a.slice.begin < b.slice.begin; });
        for (std::size_t i = 1; i < edits.size(); ++i)
            if (edits[i].slice.begin < edits[i - 1].slice.end)
                return std::nullopt;
        if (edits.empty())
            return SourceReplacement{};

        // One replacement from the first edit to the last, so a rewrite inside one paragraph re-parses
        // only that paragraph.
        const TMBSlice whole{edits.front().slice.begin, edits.back().slice.end};
        std::u16string replacement;
        std::u16string scratch;
        std::uint64_t copied = whole.begin;
        for (const SourceEdit& edit : edits) {
            replacement += session.buffer.text->slice(copied, edit.slice.begin, scratch);
            replacement += edit.text;
            copied = edit.slice.end;
        }
        TMBLoftraSession candidate = session;
        candidate.buffer.replace(whole, replacement, TMBSelection{whole.begin, whole.begin});
        candidate.parse();

        const TMBVisualMap& oldMap = mapOf(session);
        const TMBVisualMap& newMap = mapOf(candidate);
        if (*oldMap.text != *newMap.text || !sameShapes(session, candidate, edits))
            return std::nullopt;
        // Nothing is inserted: the offset only places the edit for the proofs, which then read no more
        // than the blocks the candidate's parse re-read.
        const std::uint64_t editedAt = oldMap.visualOffset(whole.begin);
        const GlyphExpectation unchanged{.insertAt = editedAt,
                                         .insertedLength = 0,
                                         .faceMask = 0,
                                         .set = true,
                                         .headingLoss = std::nullopt,
                                         .blockFree = std::nullopt};
        if (!selectionGlyphsPreserved(session, candidate, {}, unchanged) ||
            !writingZeroAtomsPreserved(session, candidate, TMBSelectionSet{}, editedAt, TMBLoftraSession(u""), false))
            return std::nullopt;

        const auto& oldReferences = session.parseResult()->references;
        const auto& newReferences = candidate.parseResult()->references;
        if (oldReferences.size() != newReferences.size())
            return std::nullopt;
        for (const auto& [label, reference] : oldReferences) {
            const auto found = newReferences.find(label);
            if (found == newReferences.end() || found->second.destination != reference.destination ||
                found->second.title != reference.title)
                return std::nullopt;
        }

        std::size_t next = 0;
        for (const TMBNativeHtmlSpan& span : oldMap.htmlSpans) {
            const bool replaced = std::any_of(edits.begin(), edits.end(), [&](const SourceEdit& edit) {
                return edit.slice.begin == span.opening.begin;
            });
            if (replaced)
                continue;
            if (next == newMap.htmlSpans.size())
                return std::nullopt;
            const TMBNativeHtmlSpan& kept = newMap.htmlSpans[next++];
            if (kept.opening != mapped(edits, span.opening) || kept.content != mapped(edits, span.content) ||
                kept.closing != mapped(edits, span.closing) || kept.visual != span.visual || kept.faces != span.faces)
                return std::nullopt;
        }
        if (next != newMap.htmlSpans.size())
            return std::nullopt;
        return SourceReplacement{.slice = whole, .text = std::move(replacement)};
    }

    // The character just outside a span written as its reference, on either side, when plain text meets
    // the span there.
    struct Seams {
        std::optional<SourceEdit> before;
        std::optional<SourceEdit> after;
    };

    Seams seamsOf(TMBSlice spanSlice) const
    {
        const std::u16string_view source = sourceOf(session);
        Seams seams;
        walkBlocks(rootOf(session), [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
            if (block.kind != TMBBlockKind::paragraph && block.kind != TMBBlockKind::heading)
                return WalkStep::descend;
            for (const TMBInline& node : block.inlines) {
                if (node.kind != TMBInlineKind::text || node.source.begin == node.source.end || !node.children.empty())
                    continue;
                const std::u16string_view text = sliceOf(source, node.source);
                if (!node.text.empty() && node.text != text)
                    continue;
                if (node.source.end == spanSlice.begin) {
                    const std::size_t last = scalarStart(text, text.size() - 1);
                    seams.before =
                        SourceEdit{{node.source.begin + last, node.source.end}, decimalReference(scalarAt(text, last))};
                }
                if (node.source.begin == spanSlice.end)
                    seams.after = SourceEdit{{node.source.begin, node.source.begin + scalarLength(text, 0)},
                                             decimalReference(scalarAt(text, 0))};
            }
            return WalkStep::skipChildren;
        });
        return seams;
    }

private:
    const TMBLoftraSession& session;
};

struct AdoptedSpan {
    TMBSlice slice;
    std::u16string body;
    std::u16string plain; // empty when it does not reproduce the span
};

bool touches(const TMBNativeHtmlSpan& span, TMBSlice range, TMBCaretAdoption carets)
{
    if (range.begin == range.end)
        return carets == TMBCaretAdoption::caretsToo && span.visual.begin <= range.begin &&
               range.begin <= span.visual.end;
    return span.visual.begin != span.visual.end && range.begin < span.visual.end && span.visual.begin < range.end;
}

} // namespace
} // namespace detail

std::optional<std::u16string> TMBLoftraSession::adoptNativeHtmlFrames(const std::vector<TMBSlice>& writing,
                                                                      TMBCaretAdoption carets) const
{
    std::optional<detail::SourceReplacement> adopted = detail::adoptedHtmlFrames(*this, writing, carets);
    if (!adopted)
        return std::nullopt;
    std::u16string source(buffer.text->view());
    source.replace(adopted->slice.begin, adopted->slice.end - adopted->slice.begin, adopted->text);
    return source;
}

namespace detail {

std::optional<SourceReplacement> adoptedHtmlFrames(const TMBLoftraSession& session,
                                                   const std::vector<TMBSlice>& writing, TMBCaretAdoption carets)
{
    const TMBVisualMap& map = mapOf(session);
    std::u16string scratch;
    std::vector<AdoptedSpan> spans;
    for (const TMBNativeHtmlSpan& span : map.htmlSpans) {
        if (!std::any_of(writing.begin(), writing.end(), [&](TMBSlice range) { return touches(span, range, carets); }))
            continue;
        const FacedText shown = facedText(map, span.visual);
        AdoptedSpan adopted{.slice = {span.opening.begin, span.closing.end}, .body = bodyForm(shown), .plain = {}};
        if (!shown.text.empty()) {
            const TMBLoftraSession alone{adopted.body};
            for (const TMBBlock& block : rootOf(alone).children)
                if (block.kind != TMBBlockKind::paragraph)
                    throw std::invalid_argument("Clipboard Markdown must contain root writing paragraphs only");
        }
        if (!reproduces(adopted.body, shown))
            throw std::invalid_argument("HTML format adoption cannot preserve its body metadata");
        const std::u16string_view delimiter =
            session.buffer.text->slice(span.opening.begin, span.opening.end, scratch) == u"<em>" ? u"*" : u"**";
        for (const LiteralForm form : {LiteralForm::plain, LiteralForm::fullyEscaped}) {
            std::u16string plain =
                std::u16string(delimiter) + typedLiteral(shown.text, form) + std::u16string(delimiter);
            if (reproduces(plain, shown)) {
                adopted.plain = std::move(plain);
                break;
            }
        }
        spans.push_back(std::move(adopted));
    }
    if (spans.empty())
        return std::nullopt;

    const FrameAdoption adoption(session);
    std::vector<SourceEdit> chosen;
    for (const AdoptedSpan& span : spans)
        chosen.push_back({span.slice, span.body});
    if (std::optional<SourceReplacement> all = adoption.verified(chosen))
        return all;

    std::vector<SourceEdit> extra;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const AdoptedSpan& span = spans[i];
        std::vector<std::u16string_view> forms{span.body};
        if (!span.plain.empty())
            forms.push_back(span.plain);
        bool found = false;
        for (const std::u16string_view form : forms)
            if (adoption.verified({{span.slice, std::u16string(form)}})) {
                chosen[i].text = form;
                found = true;
                break;
            }
        if (found)
            continue;
        const FrameAdoption::Seams seams = adoption.seamsOf(span.slice);
        std::vector<std::vector<SourceEdit>> combinations;
        if (seams.before)
            combinations.push_back({*seams.before});
        if (seams.after)
            combinations.push_back({*seams.after});
        if (seams.before && seams.after)
            combinations.push_back({*seams.before, *seams.after});
        for (const std::vector<SourceEdit>& seamEdits : combinations) {
            for (const std::u16string_view form : forms) {
                std::vector<SourceEdit> attempt = seamEdits;
                attempt.push_back({span.slice, std::u16string(form)});
                if (!adoption.verified(attempt))
                    continue;
                chosen[i].text = form;
                for (const SourceEdit& seam : seamEdits)
                    if (std::none_of(extra.begin(), extra.end(),
                                     [&](const SourceEdit& kept) { return kept.slice == seam.slice; }))
                        extra.push_back(seam);
                found = true;
                break;
            }
            if (found)
                break;
        }
        if (!found)
            throw std::invalid_argument("HTML format adoption has no owned context-safe delimiter seam");
    }
    chosen.insert(chosen.end(), extra.begin(), extra.end());
    if (std::optional<SourceReplacement> all = adoption.verified(chosen))
        return all;
    throw std::invalid_argument("HTML format adoption changed glyphs, resources or an untouched owner");
}

} // namespace detail
} // namespace TMB::Loftra
