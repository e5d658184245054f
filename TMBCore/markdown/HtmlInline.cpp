// The HTML writer's inline half: the markup of inline nodes, and the two flatteners that give the
// text of an image description and of a heading.
//
// Emphasis can nest as deep as the input's delimiter runs are long, so every walk over inline
// nodes keeps its own stack instead of recursing.

#include "TMBCore/markdown/HtmlWriter.h"

namespace TMB::Loftra::detail {
namespace {

// A sequence of nodes being walked, and the markup that closes it when it ends.
struct Level {
    const std::vector<TMBInline>* nodes;
    std::size_t next;
    std::string_view close;
};

void appendTitle(const TMBInline& node, std::string& out)
{
    if (!node.title.empty()) {
        out += " title=\"";
        escape(node.title, out);
        out += '"';
    }
}

} // namespace

void Writer::inlines(const std::vector<TMBInline>& nodes, std::string& out)
{
    std::vector<Level> stack{{&nodes, 0, {}}};
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.nodes->size()) {
            out += level.close;
            stack.pop_back();
            continue;
        }
        const TMBInline& node = (*level.nodes)[level.next++];
        const auto open = [&](std::string_view tag, std::string_view close) {
            out += tag;
            stack.push_back({&node.children, 0, close});
        };
        switch (node.kind) {
        case TMBInlineKind::text:
        case TMBInlineKind::escape:
        case TMBInlineKind::characterReference:
            escape(node.text, out);
            break;
        case TMBInlineKind::emphasis:
            open("<em>", "</em>");
            break;
        case TMBInlineKind::strong:
            open("<strong>", "</strong>");
            break;
        case TMBInlineKind::strikethrough:
            open("<del>", "</del>");
            break;
        case TMBInlineKind::highlight:
            open("<mark>", "</mark>");
            break;
        case TMBInlineKind::codeSpan:
            out += "<code>";
            escape(node.text, out);
            out += "</code>";
            break;
        case TMBInlineKind::link:
        case TMBInlineKind::wikiLink:
            out += "<a href=\"";
            url(node.text, out);
            out += '"';
            appendTitle(node, out);
            open(">", "</a>");
            break;
        case TMBInlineKind::image:
            out += "<img src=\"";
            url(node.text, out);
            out += "\" alt=\"";
            escape(plain(node.children), out);
            out += '"';
            appendTitle(node, out);
            out += " />";
            break;
        case TMBInlineKind::softBreak:
            out += '\n';
            break;
        case TMBInlineKind::hardBreak:
            out += "<br />\n";
            break;
        case TMBInlineKind::rawHtml:
            rawHTML(node.text, dialect, out);
            break;
        case TMBInlineKind::inlineMath:
            out += "<span class=\"math\">";
            escape(node.text, out);
            out += "</span>";
            break;
        case TMBInlineKind::footnoteReference:
            footnoteReference(node, out);
            break;
        default:
            break; // a kind this writer does not know writes nothing
        }
    }
}

void Writer::footnoteReference(const TMBInline& reference, std::string& out)
{
    const Footnote* footnote = registerReference(reference);
    if (!footnote) {
        out += "[^";
        escape(reference.text, out);
        out += ']';
        return;
    }
    std::string label;
    url(footnote->definition->text, label);
    out += "<sup class=\"footnote-ref\"><a href=\"#fn-" + label + "\" id=\"fnref-" + label;
    if (footnote->referenceCount > 1) {
        out += '-' + std::to_string(footnote->referenceCount);
    }
    out += '"';
    flag("data-footnote-ref", out);
    out += '>' + std::to_string(options.firstFootnote + footnote->number - 1) + "</a></sup>";
}

std::u16string plain(const std::vector<TMBInline>& nodes)
{
    std::u16string out;
    std::vector<Level> stack{{&nodes, 0, {}}};
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.nodes->size()) {
            stack.pop_back();
            continue;
        }
        const TMBInline& node = (*level.nodes)[level.next++];
        if (node.children.empty()) {
            out += node.text;
        } else {
            stack.push_back({&node.children, 0, {}});
        }
    }
    return out;
}

void headingText(const std::vector<TMBInline>& nodes, std::u16string& out)
{
    std::vector<Level> stack{{&nodes, 0, {}}};
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.nodes->size()) {
            stack.pop_back();
            continue;
        }
        const TMBInline& node = (*level.nodes)[level.next++];
        switch (node.kind) {
        case TMBInlineKind::softBreak:
        case TMBInlineKind::hardBreak:
            out += u' ';
            break;
        case TMBInlineKind::image:
        case TMBInlineKind::footnoteReference:
            break;
        default:
            if (!node.children.empty()) {
                stack.push_back({&node.children, 0, {}});
            } else if (node.kind != TMBInlineKind::link && node.kind != TMBInlineKind::wikiLink) {
                out += node.text;
            }
        }
    }
}

} // namespace TMB::Loftra::detail
