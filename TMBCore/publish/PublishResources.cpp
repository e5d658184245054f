// The images of a publication: only local files below a folder the writer authorised are read,
// and each passes the same checks before it is copied once into the controller's private folder
// (a supported picture type, a regular file within the byte limit, a picture that decodes within
// the pixel limits). Every image that fails a check keeps its placeholder and adds a warning.

#include "TMBCore/publish/TMBPublishController.h"

#include "TMBCore/publish/PublishText.h"
#include "TMBCore/session/TMBLoftraSession.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace TMB::Loftra {

namespace {

// The snapshot keeps every picture in memory and on disk once more; 32 MiB each is plenty for print.
constexpr long long maximumImageBytes = 33'554'432;

constexpr const char* rawHTMLWarning =
    "Raw HTML is published as literal text, without active scripts or remote resources.";
constexpr const char* outsideWarning = "An image is remote or outside authorized folders; its placeholder is retained.";
constexpr const char* formatWarning = "An unsupported image format was left as a placeholder.";
constexpr const char* sizeWarning = "An image is unavailable or exceeds the 32 MB snapshot limit.";
constexpr const char* decodeWarning = "An image could not be decoded.";

constexpr std::array<std::string_view, 8> imageExtensions = {"png", "jpg",  "jpeg", "gif",
                                                             "tif", "tiff", "heic", "webp"};

std::string lowerExtension(const std::filesystem::path& file)
{
    std::string extension = file.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    for (char& letter : extension)
        letter = char(std::tolower(static_cast<unsigned char>(letter)));
    return extension;
}

} // namespace

const std::filesystem::path& TMBPublishController::temporaryFolder()
{
    if (!temporary_)
        temporary_ = std::make_unique<TMBTemporaryFolder>("Tambrel-Publish-");
    return temporary_->path();
}

std::string TMBPublishController::pathKey(const std::filesystem::path& file) const
{
    std::error_code failure;
    const std::filesystem::path absolute = std::filesystem::absolute(file, failure);
    if (failure)
        return file.lexically_normal().string();
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, failure);
    return (failure ? absolute.lexically_normal() : resolved).string();
}

void TMBPublishController::setAuthorizedResourceRoots(std::vector<std::filesystem::path> roots)
{
    roots_ = std::move(roots);
    rootKeys_.clear();
    for (const auto& root : roots_)
        rootKeys_.push_back(pathKey(root));
    resourcesCaptured_ = false;
    assets_.clear();
}

void TMBPublishController::setPictureLoader(std::shared_ptr<TMBLocalImageLoader> pictures)
{
    pictures_ = pictures ? std::move(pictures) : std::make_shared<TMBLocalImageLoader>();
    resourcesCaptured_ = false;
    assets_.clear();
}

bool TMBPublishController::isAuthorized(const std::filesystem::path& file) const
{
    const std::string key = pathKey(file);
    return std::any_of(rootKeys_.begin(), rootKeys_.end(), [&](const std::string& root) {
        const std::string prefix = root.ends_with("/") ? root : root + "/";
        return key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0;
    });
}

void TMBPublishController::captureResources()
{
    if (resourcesCaptured_)
        return;
    temporaryFolder();
    warnings_.clear();
    for (const TMBChapterRecord& chapter : chapters_)
        captureChapterImages(chapter);
    resourcesCaptured_ = true;
}

void TMBPublishController::captureChapterImages(const TMBChapterRecord& chapter)
{
    const TMBLoftraSession session(chapter.text);
    const TMBBlock& root = session.parseResult()->root;
    bool rawHTML = false;
    TMBVisitBlocks(root, [&](const TMBBlock& block) { rawHTML = rawHTML || block.kind == TMBBlockKind::htmlBlock; });
    TMBVisitInlines(root, [&](const TMBInline& node) { rawHTML = rawHTML || node.kind == TMBInlineKind::rawHtml; });
    if (rawHTML)
        warnings_.push_back(rawHTMLWarning);

    std::vector<const TMBInline*> images;
    TMBVisitInlines(root, [&](const TMBInline& node) {
        if (node.kind == TMBInlineKind::image)
            images.push_back(&node);
    });
    for (const TMBInline* image : images) {
        const auto resolved = TMBResolveDestination(image->text, chapter.url);
        if (!resolved || !resolved->file || !isAuthorized(*resolved->file)) {
            warnings_.push_back(outsideWarning);
            continue;
        }
        const std::string key = pathKey(*resolved->file);
        if (assets_.contains(key))
            continue;
        const std::string extension = lowerExtension(key);
        if (std::find(imageExtensions.begin(), imageExtensions.end(), extension) == imageExtensions.end()) {
            warnings_.push_back(formatWarning);
            continue;
        }
        struct stat status {};
        if (::stat(key.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maximumImageBytes) {
            warnings_.push_back(sizeWarning);
            continue;
        }
        // Decoded through the same guarded reader that prints it, so a picture captured is one printed.
        const std::optional<TMBLoadedPicture> picture = pictures_->load(key);
        const auto bytes = picture && picture->raster ? TMBReadFileBytes(key) : std::nullopt;
        if (!bytes || bytes->size() > std::size_t(maximumImageBytes)) {
            warnings_.push_back(decodeWarning);
            continue;
        }
        TMBAssetRecord asset;
        asset.hash = TMBPublishHash(*bytes);
        asset.name = asset.hash + "." + extension;
        asset.copy = temporaryFolder() / asset.name;
        asset.data = *bytes;
        try {
            TMBWriteFileAtomically(asset.copy, asset.data);
        } catch (const std::invalid_argument& failure) {
            warnings_.push_back(failure.what());
            continue;
        }
        assets_.emplace(key, std::move(asset));
    }
}

} // namespace TMB::Loftra
