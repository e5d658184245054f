// The EPUB 3 book: the chapters as XHTML documents with the site's style sheet, a cover and a
// navigation document, the package document and the container file, stored in a ZIP archive whose
// bytes depend only on the chapters, settings, images and stamp.

#include "TMBCore/publish/TMBPublishController.h"

#include "TMBCore/publish/PublishImages.h"
#include "TMBCore/publish/PublishText.h"
#include "TMBCore/publish/StoredZip.h"

#include <cctype>
#include <ctime>
#include <map>
#include <stdexcept>

namespace TMB::Loftra {

namespace {

constexpr const char* conversionRefusal = "An image could not be converted to PNG for the EPUB.";

// Escapes the title but inserts the body as it stands, so callers must pass well-formed XHTML with
// its text already escaped. The style sheet link is relative and needs style.css in the same
// folder as the document.
std::string chapterDocument(const std::string& title, const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
           "xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"en\" lang=\"en\"><head><meta "
           "charset=\"utf-8\"/><title>" +
           TMBPublishEscape(title) +
           "</title><link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/></head><body>" + body +
           "</body></html>\n";
}

std::string mediaType(const std::string& name)
{
    static const std::map<std::string, std::string> types = {
        {"css", "text/css"},
        {"gif", "image/gif"},
        {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"},
        {"png", "image/png"},
        {"webp", "image/webp"},
        {"xhtml", "application/xhtml+xml"},
    };
    // The extension is compared in lower case: "assets/Photo.JPG" gives "jpg" and so image/jpeg.
    // An extension not in the table gives an empty media type.
    std::string extension = name.substr(name.rfind('.') + 1);
    for (char& letter : extension)
        letter = char(std::tolower(static_cast<unsigned char>(letter)));
    const auto found = types.find(extension);
    return found == types.end() ? std::string() : found->second;
}

// Assets get a number instead of their name, whose slash and other characters may not be allowed
// in an XML id. Other files use the name without extension, so "cover.xhtml" becomes "cover".
std::string itemId(const std::string& name, std::size_t assetNumber)
{
    if (name.starts_with("assets/"))
        return "asset-" + std::to_string(assetNumber);
    return name.substr(0, name.rfind('.'));
}

// A UUID made from the chapter titles, so that a book without an identifier keeps one identity
// as long as its chapters keep their titles and order.
std::string derivedIdentifier(const std::vector<TMBChapterRecord>& chapters)
{
    std::string titles;
    // The line break after each title keeps the boundaries apart: "ab", "c" and "a", "bc" give
    // different texts.
    for (const TMBChapterRecord& chapter : chapters)
        titles += chapter.title + "\n";
    const std::string digest = TMBPublishHash(titles);
    unsigned char bytes[16];
    // Reads two hex digits per byte, so the digest must hold at least 32 hex digits.
    for (int index = 0; index < 16; ++index)
        bytes[index] = static_cast<unsigned char>(std::stoi(digest.substr(2 * index, 2), nullptr, 16));
    // Sets the version digit to 5 and the two variant bits, as the UUID layout requires: 0x3C in
    // byte 6 becomes 0x5C, and 0xFF in byte 8 becomes 0xBF.
    bytes[6] = (bytes[6] & 0x0F) | 0x50;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    static constexpr char digits[] = "0123456789abcdef";
    std::string text = "urn:uuid:";
    for (int index = 0; index < 16; ++index) {
        // Hyphens before these bytes give the usual groups of 8, 4, 4, 4 and 12 digits.
        if (index == 4 || index == 6 || index == 8 || index == 10)
            text += '-';
        text += digits[bytes[index] >> 4];
        text += digits[bytes[index] & 15];
    }
    return text;
}

// Uses UTC, which the closing Z states: a stamp of 0 gives 1970-01-01T00:00:00Z.
std::string modificationDate(std::time_t stamp)
{
    std::tm parts{};
    gmtime_r(&stamp, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
}

} // namespace

// Collects every content file in one map, then derives the manifest, the spine and the archive
// from it. The caller supplies the stamp, so the clock is not read here.
std::string TMBPublishController::currentEPUB(std::time_t stamp)
{
    // Keyed by path inside OEBPS. The map's sorted order fixes the order of the manifest and of
    // the archive, whatever order files are added in.
    std::map<std::string, std::string> files;
    files["style.css"] = publicationCSS();

    for (const auto& [key, asset] : assets_) {
        const std::string bookName = TMBBookAssetName(asset.name);
        // An unchanged name means the bytes go into the book as captured; a changed one means the
        // picture is converted to PNG under the new name.
        if (bookName == asset.name) {
            files["assets/" + bookName] = asset.data;
            continue;
        }
        // Read as it was captured, through the publication's picture reader.
        const std::optional<TMBLoadedPicture> picture = pictures_->load(asset.copy.string());
        // A picture that cannot be loaded, has no raster or cannot be encoded stops the whole book
        // instead of leaving a broken image.
        const auto png = picture && picture->raster ? TMBRasterAsPNG(*picture->raster) : std::nullopt;
        if (!png)
            throw std::invalid_argument(conversionRefusal);
        files["assets/" + bookName] = *png;
    }
    std::string logoTag;
    if (const auto png = logoAsPNG()) {
        files["assets/logo.png"] = *png;
        logoTag = "<img class=\"logo\" src=\"assets/logo.png\" alt=\"Brand logo\"/>";
    }

    // The first chapter's title also serves as the book title; without chapters it is empty.
    const std::string firstTitle = chapters_.empty() ? std::string() : chapters_.front().title;
    files["cover.xhtml"] =
        chapterDocument(firstTitle, "<section epub:type=\"cover\"><h1>" + TMBPublishEscape(firstTitle) + "</h1><p>" +
                                        TMBPublishEscape(settings_.text("brand")) + "</p>" + logoTag + "</section>");

    std::string navigation;
    std::vector<std::string> readingOrder{"cover.xhtml"};
    // Read by the same position as chapters_, so the two lists must match in length and order.
    const std::vector<TMBNumberedChapter> numbered = numberedChapters(TMBFootnoteGathering::inPlace);
    for (std::size_t position = 0; position < chapters_.size(); ++position) {
        const TMBChapterRecord& chapter = chapters_[position];
        // Only the extension changes: "intro.html" becomes "intro.xhtml".
        const std::string bookFile = chapter.file.substr(0, chapter.file.rfind('.')) + ".xhtml";
        const std::u16string source = sourceForChapter(chapter, numbered[position].source, TMBPublishOutput::book);
        files[bookFile] = chapterDocument(
            chapter.title, chapterBody(source, {.firstFootnote = numbered[position].firstFootnote, .xhtml = true}));
        // Contents entries and reading order grow in the same loop and so cannot disagree.
        navigation +=
            "<li><a href=\"" + TMBPublishEscape(bookFile) + "\">" + TMBPublishEscape(chapter.title) + "</a></li>";
        readingOrder.push_back(bookFile);
    }
    files["nav.xhtml"] = chapterDocument("Contents", "<nav epub:type=\"toc\" id=\"toc\"><h1>Contents</h1><ol>" +
                                                         navigation + "</ol></nav>");

    const std::string configured = settings_.text("identifier");
    // A configured identifier is used only if it starts with "urn:"; otherwise one is derived from
    // the titles.
    const std::string identifier = configured.starts_with("urn:") ? configured : derivedIdentifier(chapters_);

    std::map<std::string, std::string> ids;
    std::string items;
    std::size_t assetNumber = 0;
    // Fills ids, which the spine below looks up, so this loop must run first. The counter rises
    // before itemId is called, so assets/a.png and assets/b.png become asset-1 and asset-2. The
    // navigation document is marked by its property and is not part of the spine.
    for (const auto& [name, data] : files) {
        if (name.starts_with("assets/"))
            ++assetNumber;
        ids[name] = itemId(name, assetNumber);
        items += "<item id=\"" + ids[name] + "\" href=\"" + TMBPublishEscape(name) + "\" media-type=\"" +
                 mediaType(name) + "\"" + (name == "nav.xhtml" ? " properties=\"nav\"" : "") + "/>\n";
    }
    std::string spine;
    // Each name must be a key of files, since looking up a missing one would yield an empty idref.
    for (const std::string& name : readingOrder)
        spine += "<itemref idref=\"" + ids[name] + "\"/>\n";

    const std::string package =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
        "unique-identifier=\"book-id\" xml:lang=\"en\">\n<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
        "<dc:identifier id=\"book-id\">" +
        TMBPublishEscape(identifier) + "</dc:identifier>\n<dc:title>" + TMBPublishEscape(firstTitle) +
        "</dc:title>\n<dc:language>en</dc:language>\n<meta property=\"dcterms:modified\">" + modificationDate(stamp) +
        "</meta>\n</metadata>\n<manifest>\n" + items + "</manifest>\n<spine>\n" + spine + "</spine>\n</package>\n";
    const std::string container =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<container version=\"1.0\" "
        "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n<rootfiles>\n<rootfile "
        "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n</rootfiles>\n</container>\n";

    // The EPUB container format wants mimetype as the first entry, and readers find the package
    // through META-INF/container.xml. These three are not in files and therefore not in the
    // manifest.
    std::vector<TMBZipEntry> entries{
        {"mimetype", "application/epub+zip"}, {"META-INF/container.xml", container}, {"OEBPS/content.opf", package}};
    for (const auto& [name, data] : files)
        entries.push_back({"OEBPS/" + name, data});
    try {
        return TMBStoredZip(entries);
    } catch (const std::length_error& refusal) {
        // A length refusal from the archive is passed on as the exception type that the other
        // refusals here use.
        throw std::invalid_argument(refusal.what());
    }
}

} // namespace TMB::Loftra
