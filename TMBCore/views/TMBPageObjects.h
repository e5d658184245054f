#pragma once
// Small values the writing window and page pass around the page: where to reveal a document position,
// and which formula an open formula editor belongs to with the session state when it opened.

#include "TMBCore/formula/TMBFormulaAsset.h"
#include "TMBCore/session/TMBSelection.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace TMB::Loftra {

// An offset the location does not name.
inline constexpr std::uint64_t TMBOffsetNotFound = std::numeric_limits<std::uint64_t>::max();

class TMBRevealLocation {
public:
    TMBRevealLocation(std::optional<std::u16string> heading, std::uint64_t sourceOffset, std::uint64_t visualOffset)
        : heading_(std::move(heading)), sourceOffset_(sourceOffset), visualOffset_(visualOffset)
    {
    }
    static TMBRevealLocation withHeading(std::u16string heading)
    {
        return {std::move(heading), TMBOffsetNotFound, TMBOffsetNotFound};
    }
    static TMBRevealLocation withSourceOffset(std::uint64_t offset)
    {
        return {std::nullopt, offset, TMBOffsetNotFound};
    }
    static TMBRevealLocation withVisualOffset(std::uint64_t offset)
    {
        return {std::nullopt, TMBOffsetNotFound, offset};
    }

    const std::optional<std::u16string>& heading() const { return heading_; }
    std::uint64_t sourceOffset() const { return sourceOffset_; }
    std::uint64_t visualOffset() const { return visualOffset_; }

private:
    std::optional<std::u16string> heading_;
    std::uint64_t sourceOffset_;
    std::uint64_t visualOffset_;
};

// Immutable: copies share one record, so the formula editor hands back the very binding it was given
// and the window can check that revision, formula and selections are unchanged.
class TMBFormulaSelectionBinding {
public:
    TMBFormulaSelectionBinding(const TMBFormulaAsset& owner, std::uint64_t revision, const TMBSelectionSet& source,
                               const TMBSelectionSet& visual)
        : record_(std::make_shared<const Record>(Record{owner, source, visual, revision}))
    {
    }

    const TMBFormulaAsset* formulaOwner() const { return &record_->owner; }
    const TMBSelectionSet* sourceSelection() const { return &record_->sourceSelection; }
    const TMBSelectionSet* visualSelection() const { return &record_->visualSelection; }
    std::uint64_t revision() const { return record_->revision; }
    bool sameBinding(const TMBFormulaSelectionBinding& other) const { return record_ == other.record_; }

private:
    struct Record {
        TMBFormulaAsset owner;
        TMBSelectionSet sourceSelection;
        TMBSelectionSet visualSelection;
        std::uint64_t revision;
    };
    std::shared_ptr<const Record> record_;
};

} // namespace TMB::Loftra
