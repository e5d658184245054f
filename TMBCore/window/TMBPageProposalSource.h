#pragma once
// What the writing window reads and asks of the shown document's edit proposals: the document that
// holds proposals implements it, and the window finds it through the document it shows.

#include "TMBCore/layout/TMBProposalOverlay.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TMB {

class TMBPageProposalSource {
public:
    virtual ~TMBPageProposalSource() = default;

    // The listed proposals, oldest first, as the page's overlay reads them.
    virtual std::vector<Loftra::TMBOverlayProposal> pageProposals() const = 0;
    // "File changed on disk" while a proposal made from a change on disk is listed, else empty.
    virtual QString diskStatus() const = 0;
    // Accepting applies the part as one undoable edit, rejecting drops it; each answers nothing when it
    // was done, else the sentence that says why not. The document announces the change of its proposals.
    virtual std::optional<QString> acceptProposalPart(const std::string& uuid, std::uint64_t part) = 0;
    virtual std::optional<QString> rejectProposalPart(const std::string& uuid, std::uint64_t part) = 0;
};

} // namespace TMB
