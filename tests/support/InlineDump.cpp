/*
 * Renders inline trees as text and gathers facts about them for tests. weaveAndDump converts UTF-8
 * to UTF-16, weaves it and passes the nodes to dumpInlines, which prints them with a stack instead
 * of recursion. allInlines walks in the same order but yields pointers, and borrowedTextCount
 * counts over that list. Nothing is kept between calls.
 */
#include "InlineDump.h"

#include <algorithm>
#include <utility>

namespace TMB::Testing {

using namespace TMB::Loftra;

namespace {

// These words are part of the dump format, and some differ from the enumerator, such as "entity"
// for characterReference; changing one changes the dump of every tree that holds such a node.
const char* kindName(TMBInlineKind kind)
{
    switch (kind) {
    case TMBInlineKind::text:
        return "text";
    case TMBInlineKind::emphasis:
        return "emphasis";
    case TMBInlineKind::strong:
        return "strong";
    case TMBInlineKind::strikethrough:
        return "strikethrough";
    case TMBInlineKind::codeSpan:
        return "code";
    case TMBInlineKind::link:
        return "link";
    case TMBInlineKind::image:
        return "image";
    case TMBInlineKind::softBreak:
        return "softbreak";
    case TMBInlineKind::hardBreak:
        return "hardbreak";
    case TMBInlineKind::escape:
        return "escape";
    case TMBInlineKind::characterReference:
        return "entity";
    case TMBInlineKind::rawHtml:
        return "html";
    case TMBInlineKind::inlineMath:
        return "math";
    case TMBInlineKind::highlight:
        return "highlight";
    case TMBInlineKind::wikiLink:
        return "wiki";
    case TMBInlineKind::footnoteReference:
        return "footnote";
    }
    return "?";
}

// Line breaks are spelled out so that a node stays on one line. Going byte by byte works because
// no byte of a multi-byte UTF-8 sequence equals LF or CR.
std::string quoted(const std::u16string& text)
{
    std::string out = "\"";
    for (const char c : TMBToUTF8(text)) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string slice(TMBSlice s)
{
    return std::to_string(s.begin) + "-" + std::to_string(s.end);
}

} // namespace

std::string dumpInlines(std::span<const TMBInline> nodes)
{
    std::string out;
    // Trees may be very deep, so walk them with a stack of (node, depth), last child pushed first.
    std::vector<std::pair<const TMBInline*, std::size_t>> work;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        work.emplace_back(&*it, 0);
    }
    while (!work.empty()) {
        const auto [node, depth] = work.back();
        work.pop_back();
        out += std::string(depth * 2, ' ') + kindName(node->kind) + " " + slice(node->source) + " " +
               slice(node->content) + " " + quoted(node->text);
        if (!node->title().empty()) {
            out += " title " + quoted(node->title());
        }
        out += "\n";
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            work.emplace_back(&*it, depth + 1);
        }
    }
    return out;
}

std::string weaveAndDump(const std::string& markdown, TMBDialect dialect,
                         const std::map<std::u16string, TMBReference>& references)
{
    // Must stay alive until the dump is built, because woven nodes can borrow their text from it.
    // The slice below counts UTF-16 units, so U+1F600 takes two.
    const std::u16string text = TMBFromUTF8(markdown);
    return dumpInlines(TMBInlineWeaver().weave(text, {0, text.size()}, references, dialect));
}

// The pointers lead into the caller's trees and hold only while those are neither destroyed nor
// changed in shape.
std::vector<const TMB::Loftra::TMBInline*> allInlines(std::span<const TMB::Loftra::TMBInline> nodes)
{
    std::vector<const TMB::Loftra::TMBInline*> all;
    std::vector<const TMB::Loftra::TMBInline*> pending;
    for (auto node = nodes.rbegin(); node != nodes.rend(); ++node)
        pending.push_back(&*node);
    while (!pending.empty()) {
        const TMB::Loftra::TMBInline* node = pending.back();
        pending.pop_back();
        all.push_back(node);
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
            pending.push_back(&*child);
    }
    return all;
}

std::size_t borrowedTextCount(std::span<const TMB::Loftra::TMBInline> nodes)
{
    const auto all = allInlines(nodes);
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [](const TMB::Loftra::TMBInline* node) { return node->text.borrowed(); }));
}

} // namespace TMB::Testing
