// Chains of containers as shared nodes, each holding its container and the chain around it. A chain is
// read outermost first like the vector it stands for; equal chains compare equal whether or not they
// share nodes. Each node also points to an ancestor further out (skew-binary jumps), so that entry k of
// a chain as deep as the parser nests containers is found in a number of steps logarithmic in its depth.

#include "TMBCore/layout/TMBFlowOwnerIndex.h"

namespace TMB::Loftra {

struct TMBFlowChain::Node {
    TMBFlowChain outer;
    TMBFlowOwner owner;
    std::size_t length = 0; // of the chain this node ends
    // An ancestor (null for the outermost node), kept alive through `outer`.
    const Node* jump = nullptr;
};

namespace {

// The length of the chain a node ends, none for none (the node type is the chain's own).
template <typename Node>
std::size_t lengthOf(const Node* node)
{
    return node ? node->length : 0;
}

} // namespace

TMBFlowChain::TMBFlowChain(TMBFlowChain outer, TMBFlowOwner innermost)
{
    const Node* parent = outer.node_.get();
    // The parent's jump doubled where its jump and that jump's jump span equal lengths, else the parent.
    const Node* jump = parent;
    if (parent && parent->jump &&
        parent->length - parent->jump->length == parent->jump->length - lengthOf(parent->jump->jump)) {
        jump = parent->jump->jump;
    }
    const std::size_t length = lengthOf(parent) + 1;
    node_ = std::make_shared<const Node>(
        Node{.outer = std::move(outer), .owner = std::move(innermost), .length = length, .jump = jump});
}

std::size_t TMBFlowChain::size() const
{
    return node_ ? node_->length : 0;
}

const TMBFlowOwner& TMBFlowChain::operator[](std::size_t index) const
{
    const std::size_t length = index + 1;
    const Node* node = node_.get();
    while (node->length > length) {
        node = lengthOf(node->jump) >= length ? node->jump : node->outer.node_.get();
    }
    return node->owner;
}

const TMBFlowOwner& TMBFlowChain::back() const
{
    return node_->owner;
}

TMBFlowChain TMBFlowChain::outer() const
{
    return node_ ? node_->outer : TMBFlowChain();
}

TMBFlowChain::const_iterator TMBFlowChain::begin() const
{
    return {this, 0};
}

TMBFlowChain::const_iterator TMBFlowChain::end() const
{
    return {this, size()};
}

bool operator==(const TMBFlowChain& a, const TMBFlowChain& b)
{
    // Walked from the innermost container out, stopping where the two share the rest.
    const TMBFlowChain::Node* x = a.node_.get();
    const TMBFlowChain::Node* y = b.node_.get();
    if (a.size() != b.size()) {
        return false;
    }
    for (; x != y; x = x->outer.node_.get(), y = y->outer.node_.get()) {
        if (!(x->owner == y->owner)) {
            return false;
        }
    }
    return true;
}

} // namespace TMB::Loftra
