#pragma once
// The links of the publication's PDF as link annotations. Cairo 1.16 writes link tags without their
// action and with a dangling structure reference, so the links are added after the PDF is written: one
// incremental update that gives each page with links its /Annots and one annotation per link area.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace TMB::Loftra {

// A rectangle in PDF user space: points, origin at the bottom left of the page.
struct TMBPDFArea {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// A place in the document: a page (0-based) and the top left of what the reader should see.
struct TMBPDFPlace {
    std::size_t page = 0;
    double left = 0;
    double top = 0;
};

struct TMBPDFLink {
    std::size_t page = 0; // 0-based
    TMBPDFArea area;
    // Where it leads: a web address, else a place in the document.
    std::optional<std::string> uri;
    TMBPDFPlace place;
};

// The PDF with its links added; unchanged when it has no links or is not in the shape cairo writes (a
// classic cross-reference table, one flat page tree, pages without annotations).
std::string TMBWithLinkAnnotations(std::string pdf, const std::vector<TMBPDFLink>& links);

} // namespace TMB::Loftra
