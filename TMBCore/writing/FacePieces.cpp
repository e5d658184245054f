// Rebuilding the content of the paragraphs and headings a formatting range touches: each leaf is planned
// as pieces (runs of writing text with one face and one enclosing link, line breaks, and atoms copied from
// the source), the new faces applied to the selected glyphs, and the pieces written back as Markdown.
// Images, inline formulas, raw HTML, wiki links, footnote references, empty links and links the range
// does not touch are copied byte for byte; a link the range touches is rebuilt around its new content.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

// One step of a leaf's plan, over the half-open writing range [begin, end). A line break carries
// `raw`, a copied atom carries `source`, and a plain run carries neither and is spelled out from
// the writing text. An empty link becomes a piece with begin equal to end, so a piece may have no
// width.
struct Piece {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint32_t face = 0;
    const TMBInline* link = nullptr;
    std::u16string raw;             // a line break's Markdown
    std::optional<TMBSlice> source; // copied verbatim: an image, an opaque inline, an empty link

    // Plain pieces may be joined by appendPiece and split by withEmptyLinks; the other kinds stand
    // for a fixed stretch of source and must stay whole.
    bool plain() const { return raw.empty() && !source; }
};

Piece plainPiece(TMBSlice writing, std::uint32_t face, const TMBInline* link)
{
    return {.begin = writing.begin, .end = writing.end, .face = face, .link = link, .raw = {}, .source = std::nullopt};
}

Piece copiedPiece(TMBSlice writing, std::uint32_t face, const TMBInline* link, TMBSlice source)
{
    return {.begin = writing.begin, .end = writing.end, .face = face, .link = link, .raw = {}, .source = source};
}

struct WritingAtom {
    TMBSlice writing;
    const TMBInline* node = nullptr; // none for an inline HTML span copied whole
    TMBSlice source;
    std::uint32_t face = 0; // the faces around it, which its copied Markdown needs
};

// An emphasis, strong, strikethrough or highlight span of the source: its face, the writing range of its
// content and the delimiter it opened with.
struct DelimiterSpan {
    std::uint32_t face = 0;
    TMBSlice writing;
    std::u16string_view opening;
};

// What the inline tree knows about a leaf that the visual runs do not. The node pointers refer
// into the session's block tree and the opening delimiters are views of its source, so this must
// not be kept past a change of the session.
struct LeafAtoms {
    std::vector<DelimiterSpan> delimiters; // outer spans before the spans they hold
    std::vector<WritingAtom> opaque;
    std::vector<WritingAtom> links;      // the writing range of each link's content
    std::vector<WritingAtom> emptyLinks; // at the writing offset of the link's start
    std::map<const TMBInline*, std::uint32_t> enclosing;
};

std::u16string_view sliceOf(std::u16string_view text, TMBSlice slice)
{
    return text.substr(slice.begin, slice.end - slice.begin);
}

// The walk carries the faces gathered so far: each node is recorded with the faces around it, and
// the callback returns those plus the node's own. Opaque nodes and images return nullopt instead
// of a face set.
LeafAtoms collectLeafAtoms(const TMBVisualMap& map, std::u16string_view markdown, const TMBBlock& block)
{
    LeafAtoms atoms;
    const auto writingOf = [&](TMBSlice source) {
        return TMBSlice{map.visualOffset(source.begin), map.visualOffset(source.end)};
    };
    walkInlines(block.inlines, std::uint32_t{0},
                [&](const TMBInline& node, std::uint32_t face) -> std::optional<std::uint32_t> {
                    if (opaqueKind(node.kind)) {
                        atoms.opaque.push_back({writingOf(node.source), &node, node.source, face});
                        return std::nullopt;
                    }
                    // Images are not recorded here because plan() recognises them by their visual
                    // run and copies that run's source.
                    if (node.kind == TMBInlineKind::image)
                        return std::nullopt;
                    if (node.kind == TMBInlineKind::link) {
                        // An empty link goes into both lists. Its entry in `links` has a range
                        // without width, which enclosingLink cannot match, so it is placed by
                        // withEmptyLinks alone.
                        if (node.content.begin == node.content.end)
                            atoms.emptyLinks.push_back(
                                {{map.visualOffset(node.source.begin), map.visualOffset(node.source.begin)},
                                 &node,
                                 node.source,
                                 face});
                        atoms.links.push_back({writingOf(node.content), &node, node.source, face});
                        atoms.enclosing[&node] = face;
                    }
                    // The opening delimiter is the source between the node's start and its
                    // content: for "__x__" at 10, with content [12, 13), it is the slice [10, 12),
                    // "__". Keeping it lets the rewritten text use the same characters again.
                    if (const std::uint32_t own = delimiterFace(node.kind))
                        atoms.delimiters.push_back({.face = own,
                                                    .writing = writingOf(node.content),
                                                    .opening = sliceOf(markdown, {node.source.begin, node.content.begin})});
                    return face | delimiterFace(node.kind);
                });
    return atoms;
}

// Joins a plain piece to the one before it when they adjoin and share face and link, so [0, 3) and
// [3, 5) become [0, 5). Without this, text cut at run or selection edges would reach the writer as
// needless separate tokens.
void appendPiece(std::vector<Piece>& plan, Piece piece)
{
    if (piece.plain() && !plan.empty()) {
        Piece& last = plan.back();
        if (last.plain() && last.end == piece.begin && last.face == piece.face && last.link == piece.link) {
            last.end = piece.end;
            return;
        }
    }
    plan.push_back(std::move(piece));
}

// Two spans are the same when both tags sit at the same source slices; the writing range and faces
// are not compared.
bool sameSpan(const TMBNativeHtmlSpan& a, const TMBNativeHtmlSpan& b)
{
    return a.opening == b.opening && a.closing == b.closing;
}

// Inline HTML emphasis is copied whole, tags and text, unless it is being rewritten as Markdown: then its
// tags are left out and its text is written with the faces it shows.
void adoptHtmlSpans(LeafAtoms& atoms, const TMBVisualMap& map, const WritingLeaf& leaf,
                    const std::vector<TMBNativeHtmlSpan>& rewritten)
{
    std::vector<WritingAtom> kept;
    std::vector<TMBSlice> tags;
    for (const TMBNativeHtmlSpan& span : map.htmlSpans) {
        if (span.opening.begin < leaf.block->source.begin || span.closing.end > leaf.block->source.end)
            continue;
        // The tags are noted before the test for rewriting, because their own opaque atoms must go
        // in both cases: a kept span copies its tags as part of the whole, and a rewritten one
        // drops them.
        tags.push_back(span.opening);
        tags.push_back(span.closing);
        if (std::any_of(rewritten.begin(), rewritten.end(),
                        [&](const TMBNativeHtmlSpan& other) { return sameSpan(span, other); }))
            continue;
        // The copied tags already give the span its own faces, so those are taken off what the
        // first run shows. Emphasis tags inside strong text show both faces, and the copy asks the
        // writer for strong alone. A span without visible text gets no faces.
        std::uint32_t face = 0;
        const auto run = std::partition_point(map.runs.begin(), map.runs.end(), [&](const TMBVisualRun& candidate) {
            return candidate.visual.end <= span.visual.begin;
        });
        if (span.visual.begin < span.visual.end && run != map.runs.end())
            face = run->faces & formattingFaces & ~span.faces;
        kept.push_back({span.visual, nullptr, {span.opening.begin, span.closing.end}, face});
    }
    if (tags.empty())
        return;
    std::erase_if(atoms.opaque, [&](const WritingAtom& atom) {
        return std::any_of(tags.begin(), tags.end(), [&](TMBSlice tag) { return tag == atom.source; });
    });
    atoms.opaque.insert(atoms.opaque.end(), kept.begin(), kept.end());
    // plan() moves through the opaque atoms with one forward index, so the added spans must be put
    // back in writing order. The sort is stable, which keeps atoms at the same offset in the order
    // they had.
    std::stable_sort(atoms.opaque.begin(), atoms.opaque.end(),
                     [](const WritingAtom& a, const WritingAtom& b) { return a.writing.begin < b.writing.begin; });
}

// Plans and writes one leaf, or a part of it. plan() turns visual runs into pieces without
// touching the writer, and write() turns the pieces into writer calls. The planner holds
// references to the FaceRewrite and the leaf, and a view of the session's source, so all of them
// must outlive it.
class LeafPlanner {
public:
    // The part is clamped to the leaf: part [5, 40) over leaf [10, 30) plans [10, 30). When the
    // two do not overlap, lb is not below le and no run yields a piece.
    LeafPlanner(const FaceRewrite& formatting, const WritingLeaf& planned, TMBSlice part,
                const std::vector<TMBNativeHtmlSpan>& rewrittenHtml, TextSpelling textSpelling)
        : change(formatting),
          map(mapOf(formatting.session)),
          source(sourceOf(formatting.session)),
          leaf(planned),
          lb(std::max(part.begin, planned.visual.begin)),
          le(std::min(part.end, planned.visual.end)),
          atoms(collectLeafAtoms(map, source, *planned.block)),
          spelling(textSpelling),
          marks(marksIn(formatting.session, planned.block->source))
    {
        adoptHtmlSpans(atoms, map, leaf, rewrittenHtml);
    }

    // Goes through the runs that meet [lb, le) and cuts them into pieces. `cursor` is the offset
    // up to which the text is already planned; an atom may cover several runs, and the later ones
    // then start at the cursor or are skipped as covered.
    std::vector<Piece> plan() const
    {
        std::vector<Piece> pieces;
        std::uint64_t cursor = lb;
        std::size_t nextAtom = 0; // opaque atoms are in writing order; zero-width ones are taken once
        auto run = std::partition_point(map.runs.begin(), map.runs.end(),
                                        [&](const TMBVisualRun& candidate) { return candidate.visual.end <= lb; });
        for (; run != map.runs.end() && run->visual.begin < le; ++run) {
            const std::uint64_t stop = std::min<std::uint64_t>(le, run->visual.end);
            std::uint64_t at = std::max<std::uint64_t>(cursor, run->visual.begin);
            if (at >= stop)
                continue;
            // The link is looked up once, at the first offset still to be planned, and used for
            // the rest of the run, so this relies on a run not crossing a link's edge.
            const TMBInline* link = enclosingLink(at);
            if (run->image()) {
                appendPiece(pieces,
                            copiedPiece({at, stop}, changedFace(run->faces, at), keptLink(link, at), run->source));
                cursor = stop;
                continue;
            }
            while (at < stop) {
                // Passes over atoms that begin before `at`, such as those inside an HTML span that
                // has just been copied whole; writing them again would duplicate their source.
                while (nextAtom < atoms.opaque.size() && atoms.opaque[nextAtom].writing.begin < at)
                    ++nextAtom;
                // An atom keeps the faces and link it had, even inside the selection: changedFace
                // and keptLink are not applied to it. Taking it advances `nextAtom`, which is what
                // ends the loop's interest in an atom without width, since `at` does not move
                // then.
                if (nextAtom < atoms.opaque.size() && atoms.opaque[nextAtom].writing.begin == at) {
                    const WritingAtom& atom = atoms.opaque[nextAtom++];
                    appendPiece(pieces, copiedPiece({at, atom.writing.end}, atom.face, link, atom.source));
                    at = cursor = std::max(at, atom.writing.end);
                    continue;
                }
                if (isLineBreak((*map.text)[at])) {
                    const std::u16string_view markdown = sliceOf(source, run->source);
                    // The whole source of the run becomes the break's Markdown, so the run must
                    // show exactly this one unit and its source must hold a real line break. A
                    // line feed spelled as a character reference is refused, because copying it
                    // would not end the source line.
                    if (run->visual.end - run->visual.begin != 1 || !holdsLineBreak(markdown))
                        throw std::invalid_argument("Formatting decoded newline atoms is not supported");
                    appendPiece(pieces, {.begin = at,
                                         .end = at + 1,
                                         .face = run->faces & formattingFaces,
                                         .link = link,
                                         .raw = std::u16string(markdown),
                                         .source = std::nullopt});
                    at = cursor = at + 1;
                    continue;
                }
                // A plain piece ends at the nearest of the run's end, the next atom, an edge of
                // the selection and a line break. For a run [0, 10) and a selection [3, 6) that
                // gives [0, 3), [3, 6) and [6, 10). Atoms and breaks at `at` itself were handled
                // above, so every limit lies past `at` and the loop advances.
                std::uint64_t end = stop;
                if (nextAtom < atoms.opaque.size() && atoms.opaque[nextAtom].writing.begin < stop)
                    end = std::min(end, atoms.opaque[nextAtom].writing.begin);
                if (at < change.visual.begin)
                    end = std::min(end, change.visual.begin);
                else if (at < change.visual.end)
                    end = std::min(end, change.visual.end);
                for (std::uint64_t k = at; k < end; ++k)
                    if (isLineBreak((*map.text)[k])) {
                        end = k;
                        break;
                    }
                appendPiece(pieces, plainPiece({at, end}, changedFace(run->faces, at), keptLink(link, at)));
                at = cursor = end;
            }
        }
        // Empty links show no glyph and so belong to no run; they are put between the finished
        // pieces.
        return withEmptyLinks(std::move(pieces));
    }

    // Writes the planned pieces; a piece copied from a source slice that `copies` has already taken or
    // refuses is left out.
    void write(FaceMarkdownWriter& writer, const std::vector<Piece>& pieces, CopiedSources* copies) const
    {
        // Takes neighbouring pieces with the same link pointer as one group, so that a link's
        // brackets are written once around all of its pieces.
        for (std::size_t first = 0; first < pieces.size();) {
            std::size_t last = first;
            while (last < pieces.size() && pieces[last].link == pieces[first].link)
                ++last;
            const TMBInline* link = pieces[first].link;
            if (!link) {
                for (std::size_t i = first; i < last; ++i)
                    writePiece(writer, pieces[i], copies);
            } else if (rebuilt(*link)) {
                // raw() and written() close every open face, so delimiters nest inside the
                // brackets instead of crossing them: strong over part of a link gives
                // "[**a**b](u)".
                writer.raw(u"[", false);
                for (std::size_t i = first; i < last; ++i)
                    writePiece(writer, pieces[i], copies);
                writer.written(linkTail(*link));
            } else {
                // An untouched link is copied from its own source, so its pieces are not written
                // one by one. The lookup in `enclosing` cannot miss, because collectLeafAtoms
                // fills it together with the list that enclosingLink searches.
                writer.preferDelimiters(delimitersAt(pieces[first].begin));
                writer.verbatim(sliceOf(source, link->source), atoms.enclosing.at(link));
            }
            first = last;
        }
    }

private:
    // The new face set of a glyph at `at`. Outside the half-open selection the faces stay as they
    // are; inside, adding emphasis to strong gives both, and removing strong from strong gives
    // none. Bits outside `formattingFaces` are dropped either way.
    std::uint32_t changedFace(std::uint32_t faces, std::uint64_t at) const
    {
        faces &= formattingFaces;
        if (at < change.visual.begin || at >= change.visual.end)
            return faces;
        return change.removing ? faces & ~change.mask : faces | change.mask;
    }

    // With `strip` set, selected glyphs lose their link while the rest of its text keeps it.
    // Stripping "bc" from "[abcd](u)" leaves three groups for write(), which come out as
    // "[a](u)bc[d](u)".
    const TMBInline* keptLink(const TMBInline* link, std::uint64_t at) const
    {
        const bool selected = change.visual.begin <= at && at < change.visual.end;
        return change.strip && selected ? nullptr : link;
    }

    const TMBInline* enclosingLink(std::uint64_t at) const
    {
        for (const WritingAtom& link : atoms.links)
            if (link.writing.begin <= at && at < link.writing.end)
                return link.node;
        return nullptr;
    }

    // Inserts each empty link of the part at its writing offset. One that falls inside a plain
    // piece splits it: a link at 4 in [0, 6) gives [0, 4), the link and [4, 6). The shortened
    // piece is then tested against the next empty link, so several can split the same run.
    std::vector<Piece> withEmptyLinks(std::vector<Piece> pieces) const
    {
        if (atoms.emptyLinks.empty())
            return pieces;
        std::vector<Piece> merged;
        std::size_t next = 0;
        const auto zeroWidth = [&](const WritingAtom& empty) {
            return copiedPiece({empty.writing.begin, empty.writing.begin}, empty.face, nullptr, empty.source);
        };
        for (Piece piece : pieces) {
            for (; next < atoms.emptyLinks.size(); ++next) {
                const WritingAtom& empty = atoms.emptyLinks[next];
                if (empty.writing.begin < lb)
                    continue;
                if (empty.writing.begin <= piece.begin) {
                    merged.push_back(zeroWidth(empty));
                } else if (empty.writing.begin < piece.end) {
                    if (!piece.plain())
                        throw std::invalid_argument("An empty Link cannot share an opaque projection atom");
                    Piece head = piece;
                    head.end = empty.writing.begin;
                    merged.push_back(head);
                    merged.push_back(zeroWidth(empty));
                    piece.begin = empty.writing.begin;
                } else {
                    break;
                }
            }
            merged.push_back(std::move(piece));
        }
        // The end `le` is included because a link after the last glyph has that offset. Two
        // adjoining parts can therefore both plan the same link; when they share a CopiedSources,
        // its take() lets the first one write it.
        for (; next < atoms.emptyLinks.size() && atoms.emptyLinks[next].writing.begin <= le; ++next)
            if (atoms.emptyLinks[next].writing.begin >= lb)
                merged.push_back(zeroWidth(atoms.emptyLinks[next]));
        return merged;
    }

    // A link the formatted range touches, or one the planned part cuts, is written around its new content.
    bool rebuilt(const TMBInline& link) const
    {
        // The first test is an overlap with the selection, the others ask whether the part holds
        // only some of the link's text. Copying such a link whole would bring back text that lies
        // outside the part.
        const std::uint64_t begin = map.visualOffset(link.content.begin);
        const std::uint64_t end = map.visualOffset(link.content.end);
        return (begin < change.visual.end && end > change.visual.begin) || begin < lb || end > le;
    }

    // What follows a rebuilt link's text: its own tail, a shortcut or collapsed reference keeping its
    // label, or an autolink's destination written out.
    WrittenMarkdown linkTail(const TMBInline& link) const
    {
        // A shortcut or collapsed reference finds its definition by its text, which new delimiters
        // would change, so the old content is written as an explicit label: "[foo]" made strong
        // becomes "[**foo**][foo]". Other bracketed links keep their tail as it is.
        if (sliceOf(source, link.source).starts_with(u"[")) {
            const std::u16string_view tail = sliceOf(source, {link.content.end, link.source.end});
            if (tail == u"]" || tail == u"][]")
                return {u"][" + std::u16string(sliceOf(source, link.content)) + u"]", {}};
            return {std::u16string(tail), {}};
        }
        WrittenMarkdown tail{u"](<", {}};
        appendLiteral(tail, link.text, u"<>");
        tail.markdown += u">";
        if (!link.title().empty()) {
            tail.markdown += u" \"";
            appendLiteral(tail, link.title(), u"\"");
            tail.markdown += u"\"";
        }
        tail.markdown += u")";
        return tail;
    }

    // `text` inside a link's destination or title, read back as itself: with a backslash before the
    // characters that would end it (`closing`), and before backslashes and "&" only when needed.
    void appendLiteral(WrittenMarkdown& out, std::u16string_view text, std::u16string_view closing) const
    {
        // Builds one attempt with a backslash before each chosen unit and notes the two-unit slice
        // of every escape, relative to the attempt's start.
        const auto escapedWhere = [&](auto&& escaped) {
            WrittenMarkdown literal;
            for (const char16_t unit : text) {
                if (escaped(unit)) {
                    literal.escapes.push_back({literal.markdown.size(), literal.markdown.size() + 2});
                    literal.markdown += u'\\';
                }
                literal.markdown += unit;
            }
            return literal;
        };
        const auto closes = [&](char16_t unit) { return closing.find(unit) != std::u16string_view::npos; };
        // The lighter form is tried first and decoded to see whether it reads back as `text`. A
        // destination "a>b" becomes "a\>b" and passes; "a&amp;b" has nothing to close, decodes to
        // "a&b", and so is written again as "a\&amp;b".
        WrittenMarkdown literal = escapedWhere(closes);
        if (TMBDecodeMarkdownLiteral(literal.markdown) != text)
            literal = escapedWhere([&](char16_t unit) { return closes(unit) || unit == u'\\' || unit == u'&'; });
        // The slices are shifted by the length `out` has before the literal is added, so this must
        // come before the append below.
        for (const TMBSlice escape : literal.escapes)
            out.escapes.push_back({escape.begin + out.markdown.size(), escape.end + out.markdown.size()});
        out.markdown += literal.markdown;
    }

    // How the source spelled the plain glyphs of a writing range, run by run.
    std::vector<GlyphSpelling> spellingOf(TMBSlice writing) const
    {
        std::vector<GlyphSpelling> parts;
        std::uint64_t covered = 0;
        auto run = std::partition_point(map.runs.begin(), map.runs.end(),
                                        [&](const TMBVisualRun& candidate) { return candidate.visual.end <= writing.begin; });
        for (; run != map.runs.end() && run->visual.begin < writing.end; ++run) {
            const std::uint64_t begin = std::max<std::uint64_t>(run->visual.begin, writing.begin);
            const std::uint64_t end = std::min<std::uint64_t>(run->visual.end, writing.end);
            if (begin >= end)
                continue;
            // Unspelled is the fallback for a run that is not literal and is only partly inside
            // the range: half of an escape or reference has no source of its own. The writer then
            // escapes the punctuation in it.
            GlyphSpelling part{.kind = GlyphSpelling::Kind::unspelled, .length = end - begin, .markdown = {}};
            // Equal lengths in a literal run mean that source and writing units match one to one,
            // so a part of it can be cut out.
            if (run->literal && run->source.end - run->source.begin == run->visual.end - run->visual.begin) {
                part.kind = GlyphSpelling::Kind::literal;
                part.markdown = sliceOf(source, sourcePiece(*run, {begin, end}));
            } else if (begin == run->visual.begin && end == run->visual.end) {
                const TMBSlice spelled = run->source;
                // A spelling found among the editor's own marks may later be written plainly again
                // by the lighter forms of finish(), while an escape from the source is kept by
                // them.
                part.kind = std::binary_search(marks.begin(), marks.end(), spelled, bySource) ? GlyphSpelling::Kind::written
                                                                                              : GlyphSpelling::Kind::escape;
                part.markdown = sliceOf(source, spelled);
            }
            covered += part.length;
            parts.push_back(part);
        }
        // The writer steps through the text by the lengths of these parts, so they must add up to
        // the whole range. If runs cover 4 of 6 units, the parts are dropped and one unspelled
        // part of 6 takes their place.
        if (covered != writing.end - writing.begin)
            return {{.kind = GlyphSpelling::Kind::unspelled, .length = writing.end - writing.begin, .markdown = {}}};
        return parts;
    }

    // Orders slices by begin, then end. marksIn sorts with it and spellingOf searches with it; the
    // two must use the same order or the binary search misses marks.
    static bool bySource(TMBSlice a, TMBSlice b)
    {
        return a.begin < b.begin || (a.begin == b.begin && a.end < b.end);
    }

    // The escapes the editor wrote inside `block`, in source order.
    static std::vector<TMBSlice> marksIn(const TMBLoftraSession& session, TMBSlice block)
    {
        std::vector<TMBSlice> found;
        for (const TMBSlice mark : session.buffer.writtenEscapes)
            if (block.begin <= mark.begin && mark.end <= block.end)
                found.push_back(mark);
        std::sort(found.begin(), found.end(), bySource);
        return found;
    }

    // The delimiters the source opened the faces around a writing offset with (the innermost span's
    // where spans of one face nest).
    std::array<std::u16string_view, 4> delimitersAt(std::uint64_t at) const
    {
        // Outer spans come first in the list, so the innermost one overwrites them. The slots
        // follow the order of `faceDelimiters`, as the writer expects, and a face without a span
        // stays an empty view, for which the writer uses its standard delimiter.
        std::array<std::u16string_view, 4> found{};
        for (const DelimiterSpan& span : atoms.delimiters)
            if (span.writing.begin <= at && at < span.writing.end)
                for (std::size_t k = 0; k < faceDelimiters.size(); ++k)
                    if (faceDelimiters[k].face == span.face)
                        found[k] = span.opening;
        return found;
    }

    void writePiece(FaceMarkdownWriter& writer, const Piece& piece, CopiedSources* copies) const
    {
        // The preference must be set before the piece is written, because the writer reads it at
        // the moment it opens a face.
        writer.preferDelimiters(delimitersAt(piece.begin));
        if (!piece.raw.empty()) {
            // Writing a break closes all open faces, and the next piece opens its own again, so no
            // delimiter run spans two lines.
            writer.raw(piece.raw, true);
        } else if (piece.source) {
            if (!copies || copies->take(*piece.source))
                writer.verbatim(sliceOf(source, *piece.source), piece.face);
        } else if (piece.face & TMBFace::code) {
            // Code is written from its shown text, not its source, so its backticks are chosen
            // anew for the content this piece holds.
            writer.code(sliceOf(*map.text, {piece.begin, piece.end}), piece.face);
        } else {
            writer.text(sliceOf(*map.text, {piece.begin, piece.end}), piece.face, spellingOf({piece.begin, piece.end}));
        }
    }

    // Members are initialised in this order, whatever the constructor's list says. `atoms` is
    // built from `map` and `source`, and `lb` and `le` must be set before plan() runs, so keep the
    // declarations in step with those uses.
    const FaceRewrite& change;
    const TMBVisualMap& map;
    std::u16string_view source;
    const WritingLeaf& leaf;
    std::uint64_t lb;
    std::uint64_t le;
    LeafAtoms atoms;
    TextSpelling spelling;
    std::vector<TMBSlice> marks;
};

// The paragraph or heading with exactly this source slice, found by descending only into the blocks
// that enclose it.
const TMBBlock* blockWithSource(const TMBBlock& root, TMBSlice source)
{
    // The children must be in source order for the binary search. At each level the first child
    // that ends after the slice begins is the one candidate; if it does not enclose the slice, no
    // other child can. A container with the same slice as its paragraph fails the test of kind and
    // is entered.
    const TMBBlock* container = &root;
    while (true) {
        const auto& children = container->children;
        const auto child = std::partition_point(children.begin(), children.end(), [&](const TMBBlock& candidate) {
            return candidate.source.end <= source.begin;
        });
        if (child == children.end() || child->source.begin > source.begin || child->source.end < source.end)
            return nullptr;
        if (child->source.begin == source.begin && child->source.end == source.end &&
            (child->kind == TMBBlockKind::paragraph || child->kind == TMBBlockKind::heading))
            return &*child;
        container = &*child;
    }
}

} // namespace

// Returns 0 for kinds without a delimiter of their own, which callers can test as false or combine
// with other faces without effect.
std::uint32_t delimiterFace(TMBInlineKind kind)
{
    switch (kind) {
    case TMBInlineKind::emphasis:
        return TMBFace::emphasis;
    case TMBInlineKind::strong:
        return TMBFace::strong;
    case TMBInlineKind::strikethrough:
        return TMBFace::strikethrough;
    case TMBInlineKind::highlight:
        return TMBFace::highlight;
    default:
        return 0;
    }
}

std::vector<WritingLeaf> selectedLeaves(const TMBLoftraSession& session, TMBSlice visual)
{
    std::vector<WritingLeaf> leaves;
    for (const TMBVisualBlock& block : mapOf(session).blocks) {
        if (!isKind(block, TMBBlockKind::paragraph) && !isKind(block, TMBBlockKind::heading))
            continue;
        // Ranges that merely touch do not meet: leaf [0, 5) is left out for the selection [5, 9).
        // An empty leaf has no glyph to overlap, so its offset must lie in the selection, with the
        // end excluded.
        const bool meets = block.visual.begin == block.visual.end
                               ? visual.begin <= block.visual.begin && block.visual.begin < visual.end
                               : block.visual.begin < visual.end && visual.begin < block.visual.end;
        if (!meets)
            continue;
        const TMBBlock* owner = blockWithSource(rootOf(session), block.source);
        if (owner && owner->kind == block.kind)
            leaves.push_back({.block = owner, .visual = block.visual, .contextual = false});
    }
    // rewrittenLeaves copies the source between leaves with a cursor that moves forward, so it
    // needs them in order.
    std::stable_sort(leaves.begin(), leaves.end(),
                     [](const WritingLeaf& a, const WritingLeaf& b) { return a.visual.begin < b.visual.begin; });
    return leaves;
}

// Replaces one stretch of source, from the start of the first leaf to the end of the last.
// `copied` marks how far the old source has been carried over, so markers, blank lines and other
// blocks between the leaves go into the new text unchanged. No leaves give an empty rewrite.
LeafRewrite rewrittenLeaves(const FaceRewrite& change, const std::vector<WritingLeaf>& leaves, TextSpelling spelling)
{
    const std::u16string_view source = sourceOf(change.session);
    LeafRewrite rewrite;
    if (leaves.empty())
        return rewrite;
    rewrite.replaced.begin = leaves.front().block->source.begin;
    std::uint64_t copied = rewrite.replaced.begin;
    for (const WritingLeaf& leaf : leaves) {
        if (leaf.block->lines.empty())
            throw std::invalid_argument("Formatting an empty source block is not supported");
        // With no HTML spans listed for rewriting, those in the leaf are copied whole, and the
        // null `copies` below means that no copied piece is left out.
        const LeafPlanner planner(change, leaf, leaf.visual, {}, spelling);
        FaceMarkdownWriter writer;
        planner.write(writer, planner.plan(), nullptr);
        const WrittenMarkdown markdown = writer.finish(spelling);
        const TMBBlock& block = *leaf.block;
        // Carries over what stands before the leaf's content: for "# ab" at 0, whose line begins
        // at 2, this is "# ". The escapes are then shifted by the length reached here, so they
        // must be recorded before the new Markdown is added.
        rewrite.text += sliceOf(source, {copied, block.lines.front().begin});
        for (const TMBSlice escape : markdown.escapes)
            rewrite.escapes.push_back({escape.begin + rewrite.text.size(), escape.end + rewrite.text.size()});
        rewrite.text += markdown.markdown;
        copied = block.lines.back().end;
        rewrite.replaced.end = block.source.end;
    }
    rewrite.text += sliceOf(source, {copied, rewrite.replaced.end});
    return rewrite;
}

// Answers whether a source slice may be copied, and records it if so. A slice wholly inside a
// removed range is refused, and so is one taken before; one that merely overlaps a removed range
// is still accepted.
bool CopiedSources::take(TMBSlice slice)
{
    const auto inside = [&](TMBSlice outer) { return outer.begin <= slice.begin && slice.end <= outer.end; };
    if (std::any_of(removed.begin(), removed.end(), inside) ||
        std::find(taken.begin(), taken.end(), slice) != taken.end())
        return false;
    taken.push_back(slice);
    return true;
}

void writeLeafPart(FaceMarkdownWriter& writer, TMBLoftraSession& session, const WritingLeaf& leaf, TMBSlice part,
                   const std::vector<TMBNativeHtmlSpan>& rewrittenHtml, CopiedSources& copies)
{
    // A zero mask leaves all faces as they are, so the part is written with the formatting it has.
    // The planner keeps a reference to this object, which must therefore be declared before it.
    const FaceRewrite unchanged{.session = session, .visual = {}, .removing = false, .mask = 0, .strip = false};
    const LeafPlanner planner(unchanged, leaf, part, rewrittenHtml, TextSpelling::escaped);
    // The writer is not finished here, so the caller can add further parts to it before asking for
    // the Markdown. Passing the same `copies` for each part keeps an atom at their common edge
    // from being written twice.
    planner.write(writer, planner.plan(), &copies);
}

} // namespace TMB::Loftra::detail
