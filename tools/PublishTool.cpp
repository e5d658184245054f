// tmb-publish: publishes a Markdown file or a folder project to a PDF, an EPUB book or an HTML site
// through the same controller the publish window uses, so tests and reviewers can check real outputs.
//
//   tmb-publish --pdf|--epub|--site OUT [--preset NAME] FOLDER_OR_FILE
//
// The options may be repeated to write several outputs of one snapshot; only the outputs asked for
// are built. A folder is published with
// its project settings file (chapter order, profile, logo); a file alone with the Proposal preset.

#include "TMBCore/publish/TMBPublish.h"
#include "TMBCore/views/widgets/TMBPictureReader.h"

#include <QGuiApplication>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace TMB::Loftra;

struct Request {
    std::optional<std::filesystem::path> pdf;
    std::optional<std::filesystem::path> epub;
    std::optional<std::filesystem::path> site;
    std::optional<std::string> preset;
    std::filesystem::path source;
};

int usage()
{
    std::cerr << "usage: tmb-publish --pdf|--epub|--site OUT [--preset NAME] FOLDER_OR_FILE\n";
    return 2;
}

std::optional<Request> parse(int argc, char** argv)
{
    Request request;
    bool haveSource = false;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        const bool takesValue =
            argument == "--pdf" || argument == "--epub" || argument == "--site" || argument == "--preset";
        if (takesValue) {
            if (index + 1 >= argc)
                return std::nullopt;
            const std::string value = argv[++index];
            if (argument == "--pdf")
                request.pdf = value;
            if (argument == "--epub")
                request.epub = value;
            if (argument == "--site")
                request.site = value;
            if (argument == "--preset")
                request.preset = value;
        } else if (!haveSource && !argument.starts_with("--")) {
            request.source = argument;
            haveSource = true;
        } else {
            return std::nullopt;
        }
    }
    if (!haveSource || (!request.pdf && !request.epub && !request.site))
        return std::nullopt;
    return request;
}

TMBPublishChapterInput chapterAt(const std::filesystem::path& file)
{
    const auto bytes = TMBReadFileBytes(file);
    if (!bytes)
        throw std::invalid_argument("Could not read " + file.string() + ".");
    return {
        .data = *bytes, .title = file.stem().string(), .url = std::filesystem::absolute(file), .uuid = std::nullopt};
}

int publish(const Request& request)
{
    const std::filesystem::path source = std::filesystem::absolute(request.source).lexically_normal();
    std::vector<TMBPublishChapterInput> inputs;
    nlohmann::json settings = nlohmann::json::object();
    std::filesystem::path root = source.parent_path();
    if (std::filesystem::is_directory(source)) {
        root = source;
        const TMBProjectSettingsFile project(source);
        for (const auto& file : project.chapterURLs())
            inputs.push_back(chapterAt(file));
        settings = TMBPublishSettingsFromProfile(project.publishProfile());
    } else {
        inputs.push_back(chapterAt(source));
    }

    TMBPublishController controller(inputs);
    controller.setAuthorizedResourceRoots({root});
    // The window's picture reader, so the tool publishes every format the window shows.
    controller.setPictureLoader(TMB::TMBMakePictureLoader(TMB::TMBPictureDecoding::inPlace));
    controller.setSettings(settings);
    if (request.preset)
        controller.presetChanged(*request.preset, controller.settings().text("brand"));
    controller.rebuildPreview(
        {.pdf = request.pdf.has_value(), .site = request.site.has_value(), .book = request.epub.has_value()});
    for (const auto& warning : controller.snapshotManifest()["warnings"]) {
        std::cerr << "warning: " << warning.get<std::string>() << "\n";
    }
    if (const auto& notice = controller.reproducibilityNotice())
        std::cerr << "warning: " << *notice << "\n";
    if (request.pdf)
        controller.writeDisplayedPDFToURL(*request.pdf);
    if (request.epub)
        controller.writeDisplayedEPUBToURL(*request.epub);
    if (request.site)
        controller.writeHTMLToDirectory(std::filesystem::absolute(*request.site));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt's image readers (and the SVG renderer) need a GUI application; no window is shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const auto request = parse(argc, argv);
    if (!request)
        return usage();
    try {
        return publish(*request);
    } catch (const std::exception& failure) {
        std::cerr << "tmb-publish: " << failure.what() << "\n";
        return 1;
    }
}
