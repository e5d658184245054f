#pragma once
// The publish controller: the chapters, settings, logo and authorised folders of one publication,
// and the snapshots built from them (PDF, HTML site, EPUB book and manifest). Everything the window
// shows and exports comes from the displayed snapshot; a snapshot is built by a private copy of the
// controller so that a failed build leaves the displayed one and its files untouched.
//
// Failures throw std::invalid_argument carrying the sentence the writer sees.

#include "TMBCore/markdown/TMBHTMLWriter.h"
#include "TMBCore/publish/ChapterPagination.h"
#include "TMBCore/publish/PublishFiles.h"
#include "TMBCore/publish/PublishSettings.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TMB::Loftra {

// One chapter as the document hands it over.
struct TMBPublishChapterInput {
    std::string data; // UTF-8 Markdown
    std::optional<std::string> title = std::nullopt;
    std::optional<std::filesystem::path> url = std::nullopt; // the chapter's file
    std::optional<std::string> uuid = std::nullopt;          // the document identity
};

struct TMBChapterRecord {
    std::string data;
    std::u16string text;
    std::string title;
    std::string hash;
    std::string file; // "chapter-N.html", N its place among the valid chapters as given
    std::optional<std::filesystem::path> url;
    std::optional<std::string> uuid;
};

struct TMBAssetRecord {
    std::string name; // hash "." lower-cased extension
    std::string data;
    std::filesystem::path copy;
    std::string hash;
};

struct TMBNumberedChapter {
    std::u16string source;
    std::uint64_t firstFootnote = 1;
};

enum class TMBPublishOutput {
    pdf,
    site,
    book,
};

// The outputs a snapshot builds. The window's preview builds all three; a caller that exports one
// output alone spares the others' work (an EPUB or a site then lays out no paper pages).
struct TMBPublishOutputs {
    bool pdf = true;
    bool site = true;
    bool book = true;
};

// What the settings controls of the publish window show and hold; the window turns its widgets
// into this and back.
struct TMBPublishControls {
    std::string preset;
    std::string fontFamily;
    std::string paper;
    std::string bodySize;
    std::string lineSpacing;
    std::string margin;
    std::string brand;
    Graphics::Color accent;
};

class TMBPublishController {
public:
    explicit TMBPublishController(const std::vector<TMBPublishChapterInput>& inputs);
    ~TMBPublishController();
    TMBPublishController(const TMBPublishController&) = delete;
    TMBPublishController& operator=(const TMBPublishController&) = delete;

    // Settings (the persisted form is what the owner stores and hands back).
    void setSettings(const nlohmann::json& given);
    const TMBPublishSettings& settings() const { return settings_; }
    nlohmann::ordered_json persistedSettings();
    void notifySettingsChanged();
    void setSettingsDidChange(std::function<void(const nlohmann::ordered_json&)> block);
    void setChapterOrderDidChange(std::function<void(const std::vector<std::filesystem::path>&)> block);
    TMBPublishControls syncControls() const;
    void readControls(const TMBPublishControls& controls);
    void presetChanged(const std::string& title, const std::string& brandField);

    // Chapters and the logo.
    const std::vector<TMBChapterRecord>& chapters() const { return chapters_; }
    const std::optional<std::string>& inputError() const { return inputError_; }
    bool moveChapter(std::size_t from, std::size_t to);
    const std::optional<std::string>& logo() const { return logoData_; }
    // Refuses (with the window's sentences) a file that is not PNG or JPEG, too large or not an image.
    void chooseLogo(const std::filesystem::path& file);
    void clearLogo();
    const std::string& status() const { return status_; }

    // Resources and chapter sources.
    void setAuthorizedResourceRoots(std::vector<std::filesystem::path> roots);
    // The reader of the pictures the publication captures and prints: the layout's guarded loader
    // (regular files, byte and pixel caps), decoding in place. The application hands in one with its
    // toolkit's image readers; without one only PNG pictures are read. Snapshot builders share it, so
    // they must run one at a time.
    void setPictureLoader(std::shared_ptr<TMBLocalImageLoader> pictures);
    const std::vector<std::filesystem::path>& authorizedResourceRoots() const { return roots_; }
    bool isAuthorized(const std::filesystem::path& file) const;
    void captureResources();
    const std::vector<std::string>& warnings() const { return warnings_; }
    const std::map<std::string, TMBAssetRecord>& assets() const { return assets_; }
    std::vector<TMBNumberedChapter> numberedChapters(TMBFootnoteGathering gathering) const;
    std::u16string sourceForChapter(const TMBChapterRecord& chapter, std::u16string_view numbered,
                                    TMBPublishOutput output);

    // The HTML site and the EPUB book of the current chapters and settings.
    std::string publicationCSS() const;
    std::string chapterBody(std::u16string_view source, TMBHTMLOptions options) const;
    void writeCurrentHTMLToDirectory(const std::filesystem::path& destination);
    std::string currentEPUB(std::time_t stamp);

    // The PDF of the current chapters and settings; chapter bodies come from the paginator.
    void setChapterPaginator(TMBChapterPaginator paginator) { paginator_ = std::move(paginator); }

    // Snapshots. An output a snapshot did not build is not displayed, and its export asks for an update.
    void rebuildPreview(TMBPublishOutputs outputs = {});
    void prepareSnapshot(TMBPublishOutputs outputs = {});
    // The rebuild in its three steps, so that the builder's work (prepareSnapshot) can run on another
    // thread while the window stays responsive: the builder, a private copy of the chapters, settings,
    // logo and roots (refused while another is out); then its finished snapshot displayed, or the
    // builder given up, which leaves the displayed snapshot as it was.
    std::unique_ptr<TMBPublishController> beginSnapshot();
    void installSnapshot(std::unique_ptr<TMBPublishController> builder);
    void abandonSnapshot() { preparing_ = false; }
    bool isPreparing() const { return preparing_; }
    const std::optional<std::string>& displayedPDFData() const { return displayedPDF_; }
    const std::optional<std::string>& displayedEPUBData() const { return displayedEPUB_; }
    const std::optional<std::filesystem::path>& displayedHTMLDirectory() const { return displayedHTML_; }
    const nlohmann::ordered_json& snapshotManifest() const { return manifest_; }
    // Why the displayed PDF could not be made reproducible, or nothing when it was.
    const std::optional<std::string>& reproducibilityNotice() const { return reproducibilityNotice_; }
    void writeDisplayedPDFToURL(const std::filesystem::path& file) const;
    void writeDisplayedEPUBToURL(const std::filesystem::path& file) const;
    void writeHTMLToDirectory(const std::filesystem::path& destination);

private:
    struct PDFResult {
        std::string pdf;
        std::size_t pages = 0;
        std::vector<std::size_t> chapterPages; // each chapter's own pages, in publication order
        std::optional<std::string> notice;
    };
    const std::filesystem::path& temporaryFolder();
    // The newest modification date of the chapter files, so that the outputs do not depend on the
    // time of the build.
    std::time_t publicationStamp() const;
    std::string pathKey(const std::filesystem::path& file) const;
    void captureChapterImages(const TMBChapterRecord& chapter);
    PDFResult buildPDF(std::time_t stamp);
    std::optional<std::string> logoAsPNG() const;

    std::vector<TMBChapterRecord> chapters_;
    std::map<std::string, TMBAssetRecord> assets_;
    std::vector<std::string> warnings_;
    std::unique_ptr<TMBTemporaryFolder> temporary_;
    bool resourcesCaptured_ = false;
    std::optional<std::string> inputError_;
    std::optional<std::string> logoData_;
    std::optional<std::string> displayedPDF_;
    std::optional<std::string> displayedEPUB_;
    std::optional<std::filesystem::path> displayedHTML_;
    std::unique_ptr<TMBPublishController> preparedSnapshot_;
    bool preparing_ = false;
    nlohmann::ordered_json manifest_ = nlohmann::ordered_json::object();
    std::optional<std::string> reproducibilityNotice_;
    std::vector<std::filesystem::path> roots_;
    std::vector<std::string> rootKeys_;
    TMBPublishSettings settings_;
    std::function<void(const nlohmann::ordered_json&)> settingsDidChange_;
    std::function<void(const std::vector<std::filesystem::path>&)> chapterOrderDidChange_;
    TMBChapterPaginator paginator_;
    std::shared_ptr<TMBLocalImageLoader> pictures_ = std::make_shared<TMBLocalImageLoader>();
    std::string status_;
};

// The name of an image inside the EPUB: TIFF and HEIC pictures are stored there as PNG.
std::string TMBBookAssetName(const std::string& assetName);

// The sentences of the publish window's status line that are not failures.
inline constexpr const char* TMBPublishReadyStatus =
    "Snapshot ready. Pending changes are captured by the next Update Preview.";

} // namespace TMB::Loftra
