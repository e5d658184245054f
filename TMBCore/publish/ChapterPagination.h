#pragma once
// How a chapter's Markdown becomes printed pages for the publication's PDF: a paginator takes the
// chapter's session, the publish settings and the page, and hands each page's drawing (the whole page,
// margins included) to a sink as it is made; the PDF assembly draws it under its own head and footer.
// The chapter is prepared as an output layout at the printable width and cut into pages by the
// print-band loop, the way a print system paginates the output view.

#include "TMBCore/platform/graphics/CairoHandles.h"
#include "TMBCore/publish/PrintLinks.h"
#include "TMBCore/publish/PublishSettings.h"
#include "TMBCore/publish/TMBOutputLayout.h"
#include "TMBCore/session/TMBLoftraSession.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TMB::Loftra {

struct TMBPrintPage {
    double width = 595;
    double height = 842;
    double margin = 64; // on all four sides
    // Pictures are read only from below this folder (the publication's own copies); every other
    // picture is drawn as a placeholder. Without a folder (printing the writer's own document) every
    // picture the loader reads is printed, as the page shows it.
    std::optional<std::filesystem::path> imageFolder;
    // The document's own location, against which relative picture paths resolve.
    std::optional<std::string> documentURL;
    // The picture loader; the layout's own PNG loader when none is given.
    std::shared_ptr<TMBLocalImageLoader> pictures;
};

// A recorded page: a cairo recording surface with the page's extents.
using TMBRecordedPage = std::shared_ptr<cairo_surface_t>;

// Draws one page, the whole page with its margins, on a context.
using TMBPageDrawing = std::function<void(cairo_t*)>;
// The links on a page and the headings that start on it, in page coordinates (points from the top left).
struct TMBPageMarks {
    std::vector<TMBPrintLink> links;
    std::vector<TMBPrintHeading> headings;
};
// Takes each page as soon as it is made; the drawing is valid only during the call. Nothing holds the
// pages of a chapter at once, so a long chapter is printed page by page into its output.
using TMBPageSink = std::function<void(const TMBPageDrawing&, const TMBPageMarks&)>;

using TMBChapterPaginator =
    std::function<void(const TMBLoftraSession&, const TMBPublishSettings&, const TMBPrintPage&, const TMBPageSink&)>;

// The publish style of the settings: body size 8 to 28, line spacing 0 to 20, heading scale 1 to 3,
// else "Publish typography is outside supported bounds".
TMBPublishStyle TMBPublishStyleOf(const TMBPublishSettings& settings);

// The session page by page, never cutting a line or a picture in two, with the style or, without one,
// the writing page's own typography. A block wider than the printable width (or with a row taller than
// a page) is printed smaller on its own, so nothing is refused for its size and every page carries some
// of the text. Throws std::invalid_argument with the page's, the typography's or the layout's refusal.
void TMBPaginateOutput(const TMBLoftraSession& session, const std::optional<TMBPublishStyle>& style,
                       const TMBPrintPage& page, const TMBPageSink& sink);

// The chapter in the settings' style. A long chapter is laid out stretch by stretch (ChapterStretches.h),
// holding at most the layouts of the stretches the page being made draws from, so its reference links must
// already carry their destinations.
void TMBPaginateChapter(const TMBLoftraSession& session, const TMBPublishSettings& settings, const TMBPrintPage& page,
                        const TMBPageSink& sink);
// The same from the chapter's text, whose parse is let go before a long chapter's stretches are laid out.
void TMBPaginateChapter(std::u16string source, const TMBPublishSettings& settings, const TMBPrintPage& page,
                        const TMBPageSink& sink);

// The same pages recorded, for a reader that looks at them after the fact.
std::vector<TMBRecordedPage> TMBPaginateOutput(const TMBLoftraSession& session,
                                               const std::optional<TMBPublishStyle>& style, const TMBPrintPage& page);
std::vector<TMBRecordedPage> TMBPaginateChapter(const TMBLoftraSession& session, const TMBPublishSettings& settings,
                                                const TMBPrintPage& page);

} // namespace TMB::Loftra
