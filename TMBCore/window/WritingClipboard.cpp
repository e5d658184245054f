// The writing page's clipboard: fragments onto QMimeData and back, relative destinations of a fragment
// from another document resolved against the file it came from, and plain text from other programs
// typed as text.

#include "TMBCore/window/TMBWritingClipboard.h"

#include "TMBCore/markdown/TMBMarkdown.h"
#include "TMBCore/platform/plist/TMBPlist.h"

#include <QClipboard>
#include <QMimeData>
#include <QUrl>

#include <stdexcept>

namespace TMB {
namespace {

using namespace Loftra;

QString toQString(std::u16string_view text)
{
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

std::u16string fromQString(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

std::optional<std::u16string> payloadString(const Plist::TMBPlistValue& payload, std::string_view key)
{
    const Plist::TMBPlistValue* value = payload.find(key);
    const std::string* bytes = value ? value->get<std::string>() : nullptr;
    if (!bytes)
        return std::nullopt;
    return Plist::TMBDecodeUTF8Strictly(*bytes);
}

std::string fileURLOf(const std::filesystem::path& document)
{
    if (document.empty())
        return {};
    return QUrl::fromLocalFile(QString::fromStdString(std::filesystem::absolute(document).lexically_normal().string()))
        .toString(QUrl::FullyEncoded)
        .toStdString();
}

// The origin a relative destination can be resolved against: a saved local file, not a folder.
bool savedFileOrigin(const QUrl& origin)
{
    const QString path = origin.path();
    const QString host = origin.host();
    return origin.isValid() && origin.scheme() == QLatin1String("file") && path.startsWith(QLatin1Char('/')) &&
           !path.endsWith(QLatin1Char('/')) && path.size() >= 2 && !origin.hasQuery() && !origin.hasFragment() &&
           (host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0);
}

// The fragment's Markdown with its relative link and picture destinations made absolute file URLs: a link
// resolves against the origin file itself (so "#part" names a heading there), a picture against its folder.
std::u16string withAbsoluteDestinations(std::u16string_view markdown, const std::string& originText)
{
    const TMBLoftraSession fragment{std::u16string(markdown)};
    const QUrl origin(QString::fromStdString(originText), QUrl::StrictMode);
    std::vector<TMBResourceDestination> rewrites;
    std::vector<const TMBBlock*> pending{&fragment.parseResult()->root};
    while (!pending.empty()) {
        const TMBBlock* block = pending.back();
        pending.pop_back();
        for (const TMBBlock& child : block->children)
            pending.push_back(&child);
        std::vector<const TMBInline*> inlines;
        for (const TMBInline& node : block->inlines)
            inlines.push_back(&node);
        while (!inlines.empty()) {
            const TMBInline* node = inlines.back();
            inlines.pop_back();
            const bool image = node->kind == TMBInlineKind::image;
            if (!image)
                for (const TMBInline& child : node->children)
                    inlines.push_back(&child);
            if ((node->kind != TMBInlineKind::link && !image) || (image && node->text.empty()))
                continue;
            const QString written = toQString(node->text);
            const QUrl destination(written);
            if (!destination.scheme().isEmpty() || written.startsWith(QLatin1Char('/')))
                continue;
            if (!savedFileOrigin(origin))
                throw std::invalid_argument("Relative clipboard resources require a valid saved file origin");
            const QUrl base = image ? origin.adjusted(QUrl::RemoveFilename) : origin;
            const QUrl resolved = destination.isValid() ? base.resolved(destination) : QUrl();
            if (!resolved.isValid() || !resolved.isLocalFile() || !resolved.path().startsWith(QLatin1Char('/')))
                throw std::invalid_argument("The relative clipboard resource URL cannot be resolved faithfully");
            rewrites.push_back({node->source, fromQString(resolved.toString(QUrl::FullyEncoded))});
        }
    }
    if (rewrites.empty())
        return std::u16string(markdown);
    return fragment.markdownWithResourceDestinations(rewrites);
}

} // namespace

std::unique_ptr<QMimeData> TMBWritingFragmentMimeData(const TMBWritingFragment& fragment,
                                                      const std::filesystem::path& origin)
{
    auto data = std::make_unique<QMimeData>();
    data->setText(toQString(fragment.text));
    data->setData(TMBMarkdownMimeType, toQString(fragment.markdown).toUtf8());
    Plist::TMBPlistDictionary payload{
        {"version", Plist::TMBPlistValue(std::int64_t(1))},
        {"markdown", Plist::TMBEncodeUTF8Strictly(fragment.markdown).value_or(std::string())},
        {"origin", fileURLOf(origin)},
    };
    const std::string bytes = Plist::TMBEncodeBinaryPlist(Plist::TMBPlistValue(std::move(payload)));
    data->setData(TMBWritingFragmentMimeType, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return data;
}

std::optional<TMBClipboardFragment> TMBClipboardFragmentFromMimeData(const QMimeData& data)
{
    const std::u16string text = data.hasText() ? fromQString(data.text()) : std::u16string();
    if (data.hasFormat(TMBWritingFragmentMimeType)) {
        const QByteArray bytes = data.data(TMBWritingFragmentMimeType);
        const auto invalid = [] { return std::invalid_argument("The clipboard content is invalid"); };
        Plist::TMBPlistValue payload;
        try {
            payload = Plist::TMBDecodeBinaryPlist(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        } catch (const std::exception&) {
            throw invalid();
        }
        const Plist::TMBPlistValue* version = payload.find("version");
        const std::int64_t* whole = version ? version->get<std::int64_t>() : nullptr;
        const double* real = version ? version->get<double>() : nullptr;
        const bool versionOne = (whole && *whole == 1) || (real && *real == 1.0);
        const std::optional<std::u16string> markdown = payloadString(payload, "markdown");
        const Plist::TMBPlistValue* origin = payload.find("origin");
        const std::string* originText = origin ? origin->get<std::string>() : nullptr;
        if (!versionOne || !markdown || !originText)
            throw invalid();
        return TMBClipboardFragment{
            .kind = TMBClipboardFragment::Kind::fragment, .markdown = *markdown, .text = text, .origin = *originText};
    }
    if (data.hasFormat(TMBMarkdownMimeType)) {
        const QString markdown = QString::fromUtf8(data.data(TMBMarkdownMimeType));
        return TMBClipboardFragment{.kind = TMBClipboardFragment::Kind::markdown,
                                    .markdown = fromQString(markdown),
                                    .text = text,
                                    .origin = {}};
    }
    if (data.hasText())
        return TMBClipboardFragment{
            .kind = TMBClipboardFragment::Kind::plainText, .markdown = text, .text = text, .origin = {}};
    return std::nullopt;
}

void TMBCopyWritingSelection(const TMBLoftraSession& session, const TMBSelectionSet& selection,
                             const std::filesystem::path& document, QClipboard& clipboard)
{
    const std::optional<TMBWritingFragment> fragment = session.captureVisualFragment(selection);
    if (!fragment)
        return;
    clipboard.setMimeData(TMBWritingFragmentMimeData(*fragment, document).release());
}

void TMBCutWritingSelection(TMBLoftraSession& session, const TMBSelectionSet& selection,
                            const std::filesystem::path& document, QClipboard& clipboard)
{
    const std::optional<TMBWritingFragment> fragment = session.captureVisualFragment(selection);
    if (!fragment)
        return;
    TMBLoftraSession candidate = session;
    for (auto span = selection.spans.rbegin(); span != selection.spans.rend(); ++span)
        candidate.replaceVisual(*span, u"");
    clipboard.setMimeData(TMBWritingFragmentMimeData(*fragment, document).release());
    session.commitSelectionCandidate(candidate, session.buffer.selection, candidate.buffer.selection);
}

void TMBPasteIntoWritingSelection(TMBLoftraSession& session, const TMBSelectionSet& selection,
                                  const std::filesystem::path& document, const QMimeData& data)
{
    const std::optional<TMBClipboardFragment> found = TMBClipboardFragmentFromMimeData(data);
    if (!found)
        return;
    const TMBSlice first =
        selection.spans.empty() ? TMBSlice{selection.active.caret, selection.active.caret} : selection.spans.front();
    if (found->kind == TMBClipboardFragment::Kind::plainText) {
        session.replaceVisual(first, found->text);
        return;
    }
    std::u16string markdown = found->markdown;
    const bool sameDocument = !found->origin.empty() && found->origin == fileURLOf(document);
    if (found->kind == TMBClipboardFragment::Kind::fragment && !sameDocument)
        markdown = withAbsoluteDestinations(markdown, found->origin);
    try {
        session.pasteVisualFragment(selection, markdown);
    } catch (const std::invalid_argument&) {
        // Markdown from another program may hold what a writing fragment cannot (a heading, a list):
        // its plain text still pastes.
        if (found->kind != TMBClipboardFragment::Kind::markdown || found->text.empty())
            throw;
        session.replaceVisual(first, found->text);
    }
}

} // namespace TMB
