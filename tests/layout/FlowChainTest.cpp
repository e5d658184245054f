#include "TMBCore/layout/TMBFlowOwnerIndex.h"

#include <gtest/gtest.h>

#include <vector>

namespace TMB::Loftra {
namespace {

// A container told apart by its depth in the chain and a mark.
TMBFlowOwner container(std::size_t depth, std::uint64_t mark = 0)
{
    return {.path = TMBFlowPath{depth, mark}, .kind = TMBBlockKind::listItem, .source = {depth, depth + 1}};
}

TMBFlowChain chainOf(const std::vector<TMBFlowOwner>& owners)
{
    TMBFlowChain chain;
    for (const TMBFlowOwner& owner : owners) {
        chain = TMBFlowChain(std::move(chain), owner);
    }
    return chain;
}

// Every entry of a chain of every depth up to beyond the parser's nesting reads as the vector it was made
// from, by index and in order, and the chain without its last container is the chain made one shorter.
TEST(FlowChainTest, EveryDepthReadsAsTheVectorItWasMadeFrom)
{
    std::vector<TMBFlowOwner> owners;
    TMBFlowChain chain;
    for (std::size_t depth = 1; depth <= 300; ++depth) {
        SCOPED_TRACE(depth);
        const TMBFlowChain outer = chain;
        owners.push_back(container(depth));
        chain = TMBFlowChain(chain, owners.back());
        ASSERT_EQ(chain.size(), depth);
        for (std::size_t k = 0; k < depth; ++k) {
            ASSERT_EQ(chain[k], owners[k]) << "entry " << k;
        }
        EXPECT_EQ(std::vector<TMBFlowOwner>(chain.begin(), chain.end()), owners);
        EXPECT_EQ(chain.back(), owners.back());
        EXPECT_TRUE(chain.outer().sameStorage(outer));
    }
}

// Chains compare by their containers, whether they share nodes or not.
TEST(FlowChainTest, ChainsAreEqualByTheirContainers)
{
    const std::vector<TMBFlowOwner> owners{container(1), container(2), container(3)};
    const TMBFlowChain chain = chainOf(owners);
    EXPECT_EQ(chain, chainOf(owners)) << "made apart";
    EXPECT_EQ(chain, TMBFlowChain(chain.outer(), owners.back())) << "sharing the outer nodes";
    EXPECT_EQ(TMBFlowChain(), TMBFlowChain());
    for (std::size_t changed = 0; changed < owners.size(); ++changed) {
        SCOPED_TRACE(changed);
        std::vector<TMBFlowOwner> other = owners;
        other[changed] = container(changed + 1, 1);
        EXPECT_FALSE(chain == chainOf(other));
    }
    EXPECT_FALSE(chain == chain.outer());
    EXPECT_FALSE(chain == TMBFlowChain());
}

} // namespace
} // namespace TMB::Loftra
