#pragma once
// The links and headings of a printed chapter, where they stand in the laid-out flow: each link's text,
// line by line, as the clickable rectangles of its target, and each heading's top as a place a link can
// lead to, named by the heading's slug (with its counter when an earlier heading had the same).

#include "TMBCore/layout/TMBWritingPresentation.h"
#include "TMBCore/markdown/TMBHTMLWriter.h"
#include "TMBCore/publish/PrintBands.h"
#include "TMBCore/session/TMBLoftraSession.h"

#include <string>
#include <vector>

namespace TMB::Loftra {

struct TMBPrintLink {
    TMBPrintBand area; // flow coordinates
    std::u16string target;
};

struct TMBPrintHeading {
    double x = 0; // flow coordinates of the heading's top left
    double y = 0;
    std::u16string slug;
};

struct TMBPrintLinks {
    std::vector<TMBPrintLink> links;       // in flow order
    std::vector<TMBPrintHeading> headings; // in flow order
};

// The links of the paragraphs and headings of a presentation laid out from `session`.
TMBPrintLinks TMBPrintLinksOf(const TMBLoftraSession& session, const TMBWritingPresentation& presentation);
// The same with the headings' anchors given in the session's offsets, in order: a stretch of a longer
// text names its headings as the whole text does.
TMBPrintLinks TMBPrintLinksOf(const TMBLoftraSession& session, const TMBWritingPresentation& presentation,
                              const std::vector<TMBHeadingAnchor>& anchors);

} // namespace TMB::Loftra
