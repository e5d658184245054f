// Special members of TMBInline, and its rare fields' accessors. Emphasis nests without limit, so a tree can be as deep
// as its input is long: every walk here keeps its own stack instead of recursing through the children.

#include "TMBCore/markdown/TMBDocumentModel.h"

#include <algorithm>
#include <new>
#include <utility>

namespace TMB::Loftra {

const std::u16string& TMBInline::title() const
{
    static const std::u16string none;
    return rare ? rare->title : none;
}

void TMBInline::setTitle(std::u16string title)
{
    if (rare)
        rare->title = std::move(title);
    else if (!title.empty())
        rare = TMBInlineRare{.title = std::move(title), .unitSources = {}};
    if (rare && rare->title.empty() && rare->unitSources.empty())
        rare.reset();
}

const std::vector<TMBSlice>& TMBInline::unitSources() const
{
    static const std::vector<TMBSlice> none;
    return rare ? rare->unitSources : none;
}

void TMBInline::setUnitSources(std::vector<TMBSlice> unitSources)
{
    if (rare)
        rare->unitSources = std::move(unitSources);
    else if (!unitSources.empty())
        rare = TMBInlineRare{.title = {}, .unitSources = std::move(unitSources)};
    if (rare && rare->title.empty() && rare->unitSources.empty())
        rare.reset();
}

namespace {

// Copies every field except the children into a node that has none.
void copyFieldsExceptChildren(const TMBInline& from, TMBInline& to)
{
    to.kind = from.kind;
    to.source = from.source;
    to.content = from.content;
    to.text = from.text;
    to.rare = from.rare;
}

bool sameFieldsExceptChildren(const TMBInline& a, const TMBInline& b)
{
    return a.kind == b.kind && a.source == b.source && a.content == b.content && a.text == b.text && a.rare == b.rare &&
           a.children.size() == b.children.size();
}

// Destroys a forest without recursing and without allocating, for when memory has run out: walks down
// the last children and pops leaves; a node with one child is replaced by that child on the way, so a
// chain costs one step per node. Trees that branch all the way down cost more, which only this rare
// case pays.
void tearDownInPlace(TMBIndirectVector<TMBInline>& forest) noexcept
{
    while (!forest.empty()) {
        TMBInline* owner = nullptr; // the node whose children are being torn down; none for the forest
        while (owner ? !owner->children.empty() : !forest.empty()) {
            TMBInline& last = owner ? owner->children.back() : forest.back();
            if (!last.children.empty() && last.children.size() != 1) {
                owner = &last;
            } else if (last.children.size() == 1) {
                TMBInline only = std::move(last.children.back());
                last = std::move(only);
            } else if (owner) {
                owner->children.pop_back();
            } else {
                forest.pop_back();
            }
        }
    }
}

} // namespace

TMBInline::~TMBInline()
{
    if (children.empty()) {
        return;
    }
    // Detach every descendant into one flat list; each node then dies without children of its own.
    TMBIndirectVector<TMBInline> doomed = std::move(children);
    while (!doomed.empty()) {
        TMBInline& last = doomed.back();
        if (last.children.empty()) {
            doomed.pop_back();
            continue;
        }
        const std::size_t needed = doomed.size() + last.children.size();
        try {
            if (needed > doomed.capacity())
                doomed.reserve(std::max(needed, 2 * doomed.capacity()));
        } catch (const std::bad_alloc&) {
            tearDownInPlace(doomed);
            return;
        }
        TMBIndirectVector<TMBInline> grandchildren = std::move(doomed.back().children);
        doomed.pop_back();
        for (TMBInline& child : grandchildren) {
            doomed.push_back(std::move(child));
        }
    }
}

TMBInline::TMBInline(const TMBInline& other)
    : kind(other.kind), source(other.source), content(other.content), text(other.text), rare(other.rare)
{
    if (other.children.empty()) {
        return;
    }
    std::vector<std::pair<const TMBInline*, TMBInline*>> work{{&other, this}};
    while (!work.empty()) {
        auto [from, to] = work.back();
        work.pop_back();
        to->children.resize(from->children.size());
        for (std::size_t i = 0; i < from->children.size(); ++i) {
            copyFieldsExceptChildren(from->children[i], to->children[i]);
            if (!from->children[i].children.empty()) {
                work.emplace_back(&from->children[i], &to->children[i]);
            }
        }
    }
}

TMBInline::TMBInline(TMBInline&& other) noexcept
    : kind(other.kind),
      source(other.source),
      content(other.content),
      text(std::move(other.text)),
      children(std::move(other.children)),
      rare(std::move(other.rare))
{
    other.text.clear();
    other.children.clear();
    other.rare.reset();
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
        TMBIndirectVector<TMBInline> old = std::move(children);
        kind = other.kind;
        source = other.source;
        content = other.content;
        text = std::move(other.text);
        children = std::move(other.children);
        rare = std::move(other.rare);
        other.text.clear();
        other.children.clear();
        other.rare.reset();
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
