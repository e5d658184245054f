// The writing page's clipboard: fragments onto QMimeData and back, relative destinations of a fragment
// from another document resolved against the folder it came from, and plain text from other programs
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

// A destination that names a file beside the document it was written in.
bool relativeDestination(std::u16string_view destination)
{
    if (destination.empty() || destination.front() == u'/' || destination.front() == u'#')
        return false;
    const std::size_t colon = destination.find(u':');
    const std::size_t slash = destination.find(u'/');
    return colon == std::u16string_view::npos || (slash != std::u16string_view::npos && slash < colon);
}

// The fragment's Markdown with its relative link and image destinations made absolute file addresses.
std::u16string withAbsoluteDestinations(std::u16string_view markdown, const std::filesystem::path& origin)
{
    const TMBLoftraSession fragment{std::u16string(markdown)};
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
            for (const TMBInline& child : node->children)
                inlines.push_back(&child);
            if ((node->kind != TMBInlineKind::link && node->kind != TMBInlineKind::image) ||
                !relativeDestination(node->text))
                continue;
            const QString path = QUrl::fromPercentEncoding(toQString(node->text).toUtf8());
            const std::filesystem::path file = (origin.parent_path() / path.toStdString()).lexically_normal();
            const QString address =
                QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded);
            rewrites.push_back({node->source, fromQString(address)});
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
        {"markdown", Plist::TMBEncodeUTF8Strictly(fragment.markdown).value_or(std::string())},
        {"text", Plist::TMBEncodeUTF8Strictly(fragment.text).value_or(std::string())},
    };
    if (!origin.empty())
        payload.emplace("origin", origin.string());
    const std::string bytes = Plist::TMBEncodeBinaryPlist(Plist::TMBPlistValue(std::move(payload)));
    data->setData(TMBWritingFragmentMimeType, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return data;
}

std::optional<TMBClipboardFragment> TMBClipboardFragmentFromMimeData(const QMimeData& data)
{
    const std::u16string text = data.hasText() ? fromQString(data.text()) : std::u16string();
    if (data.hasFormat(TMBWritingFragmentMimeType)) {
        const QByteArray bytes = data.data(TMBWritingFragmentMimeType);
        try {
            const Plist::TMBPlistValue payload = Plist::TMBDecodeBinaryPlist(
                std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
            const std::optional<std::u16string> markdown = payloadString(payload, "markdown");
            if (markdown) {
                TMBClipboardFragment fragment{.kind = TMBClipboardFragment::Kind::fragment,
                                              .markdown = *markdown,
                                              .text = payloadString(payload, "text").value_or(text),
                                              .origin = {}};
                const Plist::TMBPlistValue* origin = payload.find("origin");
                if (const std::string* path = origin ? origin->get<std::string>() : nullptr)
                    fragment.origin = *path;
                return fragment;
            }
        } catch (const std::invalid_argument&) {
            // Another program's bytes under our type: fall back to what else it offers.
        }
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
    if (!found->origin.empty() && found->origin != document)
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
