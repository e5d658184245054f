// Footnotes in HTML: the registry of definitions and references, numbered in the order of first
// reference, and the footnote section with its back links at the end of the document.

#include "TMBCore/markdown/HtmlWriter.h"

namespace TMB::Loftra::detail {

void Writer::collectFootnotes(const TMBBlock& block)
{
    if (block.kind == TMBBlockKind::footnoteDefinition) {
        // The first definition of a label in document order owns it.
        footnotes.try_emplace(TMBReferenceLabel(block.text), Footnote{&block, 0, 0, {}});
    }
    // A table's rows hold no definitions; reading its cells would make a block of each.
    if (block.kind == TMBBlockKind::table) {
        return;
    }
    for (const TMBBlock& child : block.children) {
        collectFootnotes(child);
    }
}

const Writer::Footnote* Writer::registerReference(const TMBInline& reference)
{
    const auto found = footnotes.find(TMBReferenceLabel(reference.text));
    Footnote* footnote = found == footnotes.end() ? nullptr : &found->second;
    footnoteSites.push_back({reference.source, footnote});
    if (!footnote) {
        return nullptr;
    }
    if (footnote->number == 0) {
        footnoteOrder.push_back(footnote);
        footnote->number = footnoteOrder.size();
    }
    ++footnote->referenceCount;
    return footnote;
}

void Writer::footnoteSection(std::string& out) const
{
    out += "<section class=\"footnotes\"";
    flag("data-footnotes", out);
    out += ">\n<ol>\n";
    for (const Footnote* footnote : footnoteOrder) {
        std::string label;
        url(footnote->definition->text, label);
        const std::string number = std::to_string(options.firstFootnote + footnote->number - 1);

        std::string backLinks;
        for (std::uint64_t k = 1; k <= footnote->referenceCount; ++k) {
            const std::string suffix = k == 1 ? std::string() : '-' + std::to_string(k);
            if (k > 1) {
                backLinks += ' ';
            }
            backLinks += "<a href=\"#fnref-" + label + suffix + "\" class=\"footnote-backref\"";
            flag("data-footnote-backref", backLinks);
            backLinks += " data-footnote-backref-idx=\"" + number + suffix + "\" aria-label=\"Back to reference " +
                         number + suffix + "\">\xE2\x86\xA9"; // U+21A9, the back arrow
            if (k > 1) {
                backLinks += "<sup class=\"footnote-ref\">" + std::to_string(k) + "</sup>";
            }
            backLinks += "</a>";
        }

        out += "<li id=\"fn-" + label + "\">\n";
        const TMBBlockList& body = footnote->definition->children;
        constexpr std::string_view paragraphEnd = "</p>\n";
        const bool closesParagraph = !body.empty() && body.back().kind == TMBBlockKind::paragraph &&
                                     std::string_view(footnote->html).ends_with(paragraphEnd);
        if (closesParagraph) {
            // The back links close the footnote's last paragraph.
            out.append(footnote->html, 0, footnote->html.size() - paragraphEnd.size());
            out += ' ' + backLinks;
            out += paragraphEnd;
        } else {
            out += footnote->html + backLinks + '\n';
        }
        out += "</li>\n";
    }
    out += "</ol>\n</section>\n";
}

} // namespace TMB::Loftra::detail
