// Snapshots: one consistent build of the PDF, the HTML folder and the EPUB with a manifest of what
// went into it. A private copy of the controller builds each one, so that a failed build changes
// nothing the window shows, and its temporary files live exactly as long as the snapshot.

#include "TMBCore/publish/TMBPublishController.h"

#include "TMBCore/publish/PublishText.h"

#include <cmath>
#include <stdexcept>

namespace TMB::Loftra {

namespace {

constexpr const char* busyRefusal =
    "A publication snapshot is already being prepared. Pending changes can be captured afterward.";
constexpr const char* marginRefusal = "Use a page margin from 44 to 120 points.";
constexpr const char* newFolderRefusal = "Choose a new HTML folder. Existing files and folders are never replaced.";

} // namespace

TMBPublishController::~TMBPublishController() = default;

void TMBPublishController::rebuildPreview(TMBPublishOutputs outputs)
{
    std::unique_ptr<TMBPublishController> builder = beginSnapshot();
    try {
        builder->prepareSnapshot(outputs);
    } catch (...) {
        abandonSnapshot();
        throw;
    }
    installSnapshot(std::move(builder));
}

std::unique_ptr<TMBPublishController> TMBPublishController::beginSnapshot()
{
    if (preparing_)
        throw std::invalid_argument(busyRefusal);
    // The snapshot records the chapter order and logo it was built with, as the owner stores them,
    // so that two rebuilds without a change in between give the same manifest.
    persistedSettings();
    auto builder = std::make_unique<TMBPublishController>(std::vector<TMBPublishChapterInput>{});
    builder->chapters_ = chapters_;
    builder->settings_ = settings_;
    builder->logoData_ = logoData_;
    builder->inputError_ = inputError_;
    builder->paginator_ = paginator_;
    builder->pictures_ = pictures_;
    builder->setAuthorizedResourceRoots(roots_);
    preparing_ = true;
    return builder;
}

void TMBPublishController::installSnapshot(std::unique_ptr<TMBPublishController> builder)
{
    preparing_ = false;
    builder->setAuthorizedResourceRoots({});
    displayedPDF_ = builder->displayedPDF_;
    displayedEPUB_ = builder->displayedEPUB_;
    displayedHTML_ = builder->displayedHTML_;
    manifest_ = builder->manifest_;
    reproducibilityNotice_ = builder->reproducibilityNotice_;
    preparedSnapshot_ = std::move(builder);
    status_ = TMBPublishReadyStatus;
    notifySettingsChanged();
}

void TMBPublishController::prepareSnapshot(TMBPublishOutputs outputs)
{
    if (inputError_)
        throw std::invalid_argument(*inputError_);
    const auto margin = settings_.number("margin");
    if (!margin || !std::isfinite(*margin) || *margin < 44 || *margin > 120)
        throw std::invalid_argument(marginRefusal);
    captureResources();
    const std::time_t stamp = publicationStamp();
    std::optional<PDFResult> pdf;
    if (outputs.pdf)
        pdf = buildPDF(stamp);
    std::optional<std::filesystem::path> html;
    if (outputs.site) {
        html = temporaryFolder() / ("snapshot-" + TMBNewUUID());
        writeCurrentHTMLToDirectory(*html);
    }
    std::optional<std::string> epub;
    if (outputs.book)
        epub = currentEPUB(stamp);

    displayedEPUB_ = std::move(epub);
    displayedHTML_ = std::move(html);
    displayedPDF_ = pdf ? std::optional(pdf->pdf) : std::nullopt;
    reproducibilityNotice_ = pdf ? pdf->notice : std::nullopt;

    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    for (const auto& [key, value] : settings_.values.items())
        settings[key] = value;
    settings["accentColor"] = TMBColorArray(settings_.accentOrBlack());
    nlohmann::ordered_json resources = nlohmann::ordered_json::object();
    for (const auto& [key, asset] : assets_)
        resources[key] = asset.hash;
    // A snapshot without its PDF counts no pages.
    nlohmann::ordered_json chapters = nlohmann::ordered_json::array();
    for (std::size_t position = 0; position < chapters_.size(); ++position) {
        const TMBChapterRecord& chapter = chapters_[position];
        chapters.push_back({{"title", chapter.title},
                            {"uuid", chapter.uuid.value_or("")},
                            {"contentSHA256", chapter.hash},
                            {"origin", chapter.url ? TMBFileURLString(*chapter.url) : std::string()},
                            {"htmlFile", chapter.file},
                            {"pages", pdf ? pdf->chapterPages.at(position) : 0}});
    }
    manifest_ = {{"schema", 1},
                 {"presetVersion", 1},
                 {"chapters", chapters},
                 {"settings", settings},
                 {"resources", resources},
                 {"logoSHA256", logoData_ ? TMBPublishHash(*logoData_) : std::string()},
                 {"PDFSHA256", pdf ? TMBPublishHash(pdf->pdf) : std::string()},
                 {"warnings", warnings_}};
}

void TMBPublishController::writeDisplayedPDFToURL(const std::filesystem::path& file) const
{
    if (!displayedPDF_)
        throw std::invalid_argument("Update Preview before exporting a PDF.");
    TMBWriteFileAtomically(file, *displayedPDF_);
}

void TMBPublishController::writeDisplayedEPUBToURL(const std::filesystem::path& file) const
{
    if (!displayedEPUB_)
        throw std::invalid_argument("Update Preview before exporting an EPUB.");
    TMBWriteFileAtomically(file, *displayedEPUB_);
}

void TMBPublishController::writeHTMLToDirectory(const std::filesystem::path& destination)
{
    std::error_code failure;
    if (destination.empty() || std::filesystem::exists(std::filesystem::symlink_status(destination, failure))) {
        throw std::invalid_argument(newFolderRefusal);
    }
    if (!displayedHTML_)
        rebuildPreview();
    const std::filesystem::path copy = preparedSnapshot_->temporaryFolder() / ("export-" + TMBNewUUID());
    std::filesystem::copy(*displayedHTML_, copy, std::filesystem::copy_options::recursive, failure);
    if (failure) {
        const std::string reason = failure.message();
        std::filesystem::remove_all(copy, failure);
        throw std::invalid_argument("Could not copy the HTML folder: " + reason + ".");
    }
    try {
        TMBMoveWithoutReplacing(copy, destination);
    } catch (...) {
        std::filesystem::remove_all(copy, failure);
        throw;
    }
}

} // namespace TMB::Loftra
