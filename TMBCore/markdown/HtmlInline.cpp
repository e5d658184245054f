// The HTML writer's inline half: the markup of inline nodes, and the two flatteners that give the
// text of an image description and of a heading.
//
// Emphasis can nest as deep as the input's delimiter runs are long, so every walk over inline
// nodes keeps its own stack instead of recursing.

#include "TMBCore/markdown/HtmlWriter.h"
#include "TMBCore/markdown/WovenInlines.h"

namespace TMB::Loftra::detail {
namespace {

// A sequence of nodes being walked, and the markup that closes it when it ends.
struct Level {
    // A view, not a copy: the nodes must outlive the walk.
    std::span<const TMBInline> nodes;
    std::size_t next;
    std::string_view close;
};

// The markup around the children of each emphasis kind.
std::pair<std::string_view, std::string_view> emphasisTags(WovenKind kind)
{
    switch (kind) {
    case WovenKind::strong:
        return {"<strong>", "</strong>"};
    case WovenKind::strikethrough:
        return {"<del>", "</del>"};
    case WovenKind::highlight:
        return {"<mark>", "</mark>"};
    default:
        return {"<em>", "</em>"};
    }
}

void appendTitle(const TMBInline& node, std::string& out)
{
    if (!node.title().empty()) {
        out += " title=\"";
        escape(node.title(), out);
        out += '"';
    }
}

} // namespace

// Walks nodes linked by index, where a negative index ends a sequence. The link field has two
// meanings: the first child of an emphasis node, or the argument to takeHeld for a held node. Text
// nodes are ranges counted from woven.base.
void Writer::wovenInlines(WovenBlock& block, std::string& out)
{
    const WovenInlines& woven = block.nodes();
    const std::u16string_view text = block.text();
    const auto units = [&](std::uint32_t begin, std::uint32_t end) {
        return text.substr(woven.base + begin, end - begin);
    };
    struct WovenLevel {
        std::int32_t next;
        std::string_view close;
    };
    std::vector<WovenLevel> stack{{woven.first, {}}};
    while (!stack.empty()) {
        WovenLevel& level = stack.back();
        if (level.next < 0) {
            out += level.close;
            stack.pop_back();
            continue;
        }
        const WovenNode& node = woven.nodes[static_cast<std::size_t>(level.next)];
        // Moved on before a child level is pushed, so the walk later resumes at the next sibling.
        // push_back may move the stack's elements, so level must not be used after a push.
        level.next = node.next;
        // At the top level adjacent text is one node, whose text is the units it covers.
        if (stack.size() == 1 && woven.isText(node)) {
            std::uint32_t end = node.end;
            bool joined = false;
            // Nodes join while one begins where the last ended: 0 to 3 and 3 to 5 are written as 0
            // to 5, but a gap stops the run. escape then sees the whole stretch, so a surrogate
            // pair split between two nodes still converts as one character.
            while (level.next >= 0) {
                const WovenNode& following = woven.nodes[static_cast<std::size_t>(level.next)];
                if (!woven.isText(following) || following.begin != end)
                    break;
                end = following.end;
                joined = true;
                level.next = following.next;
            }
            if (joined) {
                escape(units(node.begin, end), out);
                continue;
            }
        }
        switch (node.kind) {
        case WovenKind::text:
            escape(units(node.begin, node.end), out);
            break;
        case WovenKind::held:
            // inlines keeps its own stack and does not call back here, so markup nested in held
            // nodes does not deepen the calls.
            inlines(block.takeHeld(node.link), out);
            break;
        case WovenKind::softBreak:
            out += '\n';
            break;
        case WovenKind::hardBreak:
            out += "<br />\n";
            break;
        default: {
            const auto [open, close] = emphasisTags(node.kind);
            out += open;
            stack.push_back({node.link, close});
        }
        }
    }
}

// A nested level writes its closing markup when its nodes run out: an emphasis around "a" gives
// <em>, then "a" from the pushed level, then </em>. Nodes must come in document order, because
// footnotes are numbered as their references are written.
void Writer::inlines(std::span<const TMBInline> nodes, std::string& out)
{
    std::vector<Level> stack{{nodes, 0, {}}};
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.nodes.size()) {
            out += level.close;
            stack.pop_back();
            continue;
        }
        const TMBInline& node = level.nodes[level.next++];
        // Pushing may leave level dangling, so the cases call this last. node stays valid, as it
        // lies in the tree and not in the stack.
        const auto open = [&](std::string_view tag, std::string_view close) {
            out += tag;
            stack.push_back({node.children, 0, close});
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
            // url writes a double quote as %22 and "&" as "&amp;", so the target cannot end the
            // attribute early.
            url(node.text, out);
            out += '"';
            appendTitle(node, out);
            open(">", "</a>");
            break;
        case TMBInlineKind::image:
            out += "<img src=\"";
            url(node.text, out);
            out += "\" alt=\"";
            // An alt attribute holds no markup, so the description is flattened first. plain
            // registers no footnotes, so a reference inside a description takes no number.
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
    // Comes first because it assigns the number and raises the count used below. Without a
    // definition the reference is written as literal text, "[^label]".
    const Footnote* footnote = registerReference(reference);
    if (!footnote) {
        out += "[^";
        escape(reference.text, out);
        out += ']';
        return;
    }
    std::string label;
    // The label comes from the definition, as in footnoteSection, so both ends of the link agree
    // even when the reference spells it differently.
    url(footnote->definition->text, label);
    out += "<sup class=\"footnote-ref\"><a href=\"#fn-" + label + "\" id=\"fnref-" + label;
    // The count already includes this reference: the first gets the id fnref-label and the third
    // fnref-label-3, which the back links in footnoteSection point to.
    if (footnote->referenceCount > 1) {
        out += '-' + std::to_string(footnote->referenceCount);
    }
    out += '"';
    flag("data-footnote-ref", out);
    // number starts at 1, so with firstFootnote at 5 the first footnote shows 5 and the second 6.
    out += '>' + std::to_string(options.firstFootnote + footnote->number - 1) + "</a></sup>";
}

std::u16string plain(std::span<const TMBInline> nodes)
{
    std::u16string out;
    std::vector<Level> stack{{nodes, 0, {}}};
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.nodes.size()) {
            stack.pop_back();
            continue;
        }
        const TMBInline& node = level.nodes[level.next++];
        // A node with children gives their text and drops its own, so a link yields its
        // description without the target. A link without children yields the target.
        if (node.children.empty()) {
            out += node.text;
        } else {
            stack.push_back({node.children, 0, {}});
        }
    }
    return out;
}

// Appends to out without clearing it. Unlike plain, it turns breaks into spaces and leaves out
// images and footnote references.
void headingText(std::span<const TMBInline> nodes, std::u16string& out)
{
    std::vector<Level> stack{{nodes, 0, {}}};
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.nodes.size()) {
            stack.pop_back();
            continue;
        }
        const TMBInline& node = level.nodes[level.next++];
        switch (node.kind) {
        case TMBInlineKind::softBreak:
        case TMBInlineKind::hardBreak:
            out += u' ';
            break;
        case TMBInlineKind::image:
        case TMBInlineKind::footnoteReference:
            break;
        default:
            // A link without children adds nothing, because its text is the target and not words
            // of the heading.
            if (!node.children.empty()) {
                stack.push_back({node.children, 0, {}});
            } else if (node.kind != TMBInlineKind::link && node.kind != TMBInlineKind::wikiLink) {
                out += node.text;
            }
        }
    }
}

} // namespace TMB::Loftra::detail
