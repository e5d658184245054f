#pragma once
// How a chapter's Markdown becomes printed pages for the publication's PDF: a paginator takes the
// chapter's session, the publish settings and the page, and hands back one recorded cairo surface
// per page (the whole page, margins included), which the PDF assembly replays under its own head
// and footer. The print operation of the output view can stand behind this interface; until it
// does, the chapter text is set here directly with the text layer.

#include "TMBCore/platform/graphics/CairoHandles.h"
#include "TMBCore/publish/PublishSettings.h"
#include "TMBCore/session/TMBLoftraSession.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace TMB::Loftra {

struct TMBPrintPage {
    double width = 595;
    double height = 842;
    double margin = 64; // on all four sides
    // Pictures are read only from below this folder (the publication's own copies); every other
    // picture is drawn as a placeholder.
    std::filesystem::path imageFolder;
};

// A recorded page: a cairo recording surface with the page's extents.
using TMBRecordedPage = std::shared_ptr<cairo_surface_t>;

using TMBChapterPaginator = std::function<std::vector<TMBRecordedPage>(const TMBLoftraSession&,
                                                                       const TMBPublishSettings&, const TMBPrintPage&)>;

// The publish typography of the settings: body size 8 to 28, line spacing 0 to 20, heading scale
// 1 to 3, else "Publish typography is outside supported bounds".
struct TMBPublishTypography {
    bool serif = false;
    double bodySize = 14;
    double lineSpacing = 6;
    double headingScale = 2.4;
    Graphics::Color accent;
};
TMBPublishTypography TMBPublishTypographyOf(const TMBPublishSettings& settings);

// Sets the writing text of the session page by page, never cutting a line or a picture in two.
// Throws std::invalid_argument with the typography's or the page's refusal.
std::vector<TMBRecordedPage> TMBPaginateChapter(const TMBLoftraSession& session, const TMBPublishSettings& settings,
                                                const TMBPrintPage& page);

} // namespace TMB::Loftra
