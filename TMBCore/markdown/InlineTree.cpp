// Special members of TMBInline. Emphasis nests without limit, so a tree can be as deep as its input is
// long: every walk here keeps its own stack instead of recursing through the children.

#include "TMBCore/markdown/TMBDocumentModel.h"

#include <utility>

namespace TMB::Loftra {

namespace {

// Copies every field except the children.
TMBInline copyWithoutChildren(const TMBInline& from)
{
    TMBInline node;
    node.kind = from.kind;
    node.source = from.source;
    node.content = from.content;
    node.text = from.text;
    node.title = from.title;
    node.unitSources = from.unitSources;
    return node;
}

bool sameFieldsExceptChildren(const TMBInline& a, const TMBInline& b)
{
    return a.kind == b.kind && a.source == b.source && a.content == b.content && a.text == b.text &&
           a.title == b.title && a.unitSources == b.unitSources && a.children.size() == b.children.size();
}

} // namespace

TMBInline::~TMBInline()
{
    if (children.empty()) {
        return;
    }
    // Detach every descendant into one flat list; each node then dies without children of its own.
    std::vector<TMBInline> doomed = std::move(children);
    while (!doomed.empty()) {
        std::vector<TMBInline> grandchildren = std::move(doomed.back().children);
        doomed.pop_back();
        for (TMBInline& child : grandchildren) {
            doomed.push_back(std::move(child));
        }
    }
}

TMBInline::TMBInline(const TMBInline& other) : TMBInline(copyWithoutChildren(other))
{
    std::vector<std::pair<const TMBInline*, TMBInline*>> work{{&other, this}};
    while (!work.empty()) {
        auto [from, to] = work.back();
        work.pop_back();
        to->children.reserve(from->children.size());
        for (const TMBInline& child : from->children) {
            to->children.push_back(copyWithoutChildren(child));
        }
        for (std::size_t i = 0; i < from->children.size(); ++i) {
            work.emplace_back(&from->children[i], &to->children[i]);
        }
    }
}

TMBInline::TMBInline(TMBInline&& other) noexcept
    : kind(other.kind),
      source(other.source),
      content(other.content),
      text(std::move(other.text)),
      title(std::move(other.title)),
      children(std::move(other.children)),
      unitSources(std::move(other.unitSources))
{
    other.text.clear();
    other.title.clear();
    other.children.clear();
    other.unitSources.clear();
}

TMBInline& TMBInline::operator=(const TMBInline& other)
{
    if (this != &other) {
        *this = TMBInline(other);
    }
    return *this;
}

TMBInline& TMBInline::operator=(TMBInline&& other) noexcept
{
    if (this != &other) {
        // Park the old children until the end so that a node moved in from inside them stays alive.
        std::vector<TMBInline> old = std::move(children);
        kind = other.kind;
        source = other.source;
        content = other.content;
        text = std::move(other.text);
        title = std::move(other.title);
        children = std::move(other.children);
        unitSources = std::move(other.unitSources);
        other.text.clear();
        other.title.clear();
        other.children.clear();
        other.unitSources.clear();
    }
    return *this;
}

bool operator==(const TMBInline& a, const TMBInline& b)
{
    std::vector<std::pair<const TMBInline*, const TMBInline*>> work{{&a, &b}};
    while (!work.empty()) {
        auto [left, right] = work.back();
        work.pop_back();
        if (!sameFieldsExceptChildren(*left, *right)) {
            return false;
        }
        for (std::size_t i = 0; i < left->children.size(); ++i) {
            work.emplace_back(&left->children[i], &right->children[i]);
        }
    }
    return true;
}

} // namespace TMB::Loftra
