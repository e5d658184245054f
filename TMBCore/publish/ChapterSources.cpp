// The chapters of a publication and their Markdown rewritten for each output. Raw HTML becomes
// literal text, images point at the publication's own copies, links at other chapters or at a
// fixed in-page anchor; nothing here renders, fetches or runs anything.

#include "TMBCore/publish/TMBPublishController.h"

#include "TMBCore/markdown/TMBHTMLWriter.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/publish/PublishText.h"
#include "TMBCore/session/TMBLoftraSession.h"

#include <algorithm>

namespace TMB::Loftra {

namespace {

constexpr const char* invalidChapter = "A Publish chapter is not valid UTF-8 Markdown.";
constexpr const char* noChapter = "Select at least one Markdown document to publish.";

struct SourceEdit {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::u16string replacement;
};

// Applies edits from the last to the first; an edit that reaches into one applied after it is dropped.
// The kept edits are then written in one pass from the start (replacing them one by one in place would
// move the rest of the text once per edit: a chapter with a link in every paragraph took quadratic time).
std::u16string applyEdits(std::u16string text, std::vector<SourceEdit> edits)
{
    std::stable_sort(edits.begin(), edits.end(),
                     [](const SourceEdit& a, const SourceEdit& b) { return a.begin > b.begin; });
    std::vector<const SourceEdit*> kept;
    std::uint64_t limit = text.size();
    for (const SourceEdit& edit : edits) {
        if (edit.end > limit)
            continue;
        kept.push_back(&edit);
        limit = edit.begin;
    }
    if (kept.empty())
        return text;
    std::u16string result;
    std::uint64_t at = 0;
    for (auto edit = kept.rbegin(); edit != kept.rend(); ++edit) {
        result.append(text, at, (*edit)->begin - at);
        result += (*edit)->replacement;
        at = (*edit)->end;
    }
    result.append(text, at);
    return result;
}

std::u16string slice(std::u16string_view text, TMBSlice range)
{
    return std::u16string(text.substr(range.begin, range.end - range.begin));
}

std::u16string markdownTarget(std::u16string_view opening, std::u16string_view content, std::u16string_view target)
{
    return std::u16string(opening) + std::u16string(content) + u"](<" + TMBDestinationToken(target) + u">)";
}

// The line of the first byte that does not survive decoding, counted from 1.
std::size_t firstBadLine(std::string_view given, std::string_view decoded)
{
    const auto differ = std::mismatch(given.begin(), given.end(), decoded.begin(), decoded.end()).first;
    return 1 + std::size_t(std::count(given.begin(), differ, '\n'));
}

// The refusal of a chapter that is not UTF-8, naming its file (or its title) and the bad line, so that
// the writer of a long book knows which chapter to mend.
std::string invalidChapterSentence(const TMBPublishChapterInput& input, std::string_view decoded)
{
    const std::string name = input.url ? input.url->filename().string() : input.title.value_or("Untitled");
    return std::string(invalidChapter) + " " + name + ", line " + std::to_string(firstBadLine(input.data, decoded)) +
           ".";
}

std::string bookFileName(const std::string& htmlFile)
{
    return htmlFile.substr(0, htmlFile.rfind('.')) + ".xhtml";
}

} // namespace

TMBPublishController::TMBPublishController(const std::vector<TMBPublishChapterInput>& inputs)
    : settings_(TMBPublishPreset("Proposal"))
{
    for (const TMBPublishChapterInput& input : inputs) {
        if (const std::string decoded = TMBToUTF8(TMBFromUTF8(input.data)); decoded != input.data) {
            if (!inputError_)
                inputError_ = invalidChapterSentence(input, decoded);
            continue;
        }
        TMBChapterRecord record;
        record.data = input.data;
        // Read as the document reads its file: no byte-order mark, U+FFFD for NUL.
        record.text = TMBDecodeMarkdownFile(input.data).text;
        record.title = input.title.value_or("Untitled");
        record.hash = TMBPublishHash(input.data);
        record.file = "chapter-" + std::to_string(chapters_.size() + 1) + ".html";
        record.url = input.url;
        if (input.uuid && !input.uuid->empty())
            record.uuid = input.uuid;
        chapters_.push_back(std::move(record));
    }
    if (chapters_.empty())
        inputError_ = noChapter;
}

std::vector<TMBNumberedChapter> TMBPublishController::numberedChapters(TMBFootnoteGathering gathering) const
{
    std::vector<TMBNumberedChapter> numbered;
    std::uint64_t next = 1;
    for (const TMBChapterRecord& chapter : chapters_) {
        auto [source, following] = TMBNumberFootnotes(chapter.text, next, TMBDialect::writing, gathering);
        numbered.push_back({std::move(source), next});
        next = following;
    }
    return numbered;
}

std::u16string TMBPublishController::sourceForChapter(const TMBChapterRecord& chapter, std::u16string_view numbered,
                                                      TMBPublishOutput output)
{
    std::u16string text(numbered);
    if (output == TMBPublishOutput::pdf) {
        // The printed note begins with its own number mark, since the page has no list numbers.
        const TMBLoftraSession session(text);
        const auto& blocks = session.parseResult()->root.children;
        for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
            if (block->kind != TMBBlockKind::footnoteDefinition)
                continue;
            const auto isBlank = [&](std::uint64_t at) {
                return at < block->source.end && (text[at] == u' ' || text[at] == u'\t');
            };
            std::uint64_t at = block->source.begin;
            while (isBlank(at))
                ++at;
            at = std::min<std::uint64_t>(at + block->text.size() + 4, block->source.end);
            while (isBlank(at))
                ++at;
            text.insert(at, u"[^" + block->text.str() + u"] ");
        }
    }

    std::vector<SourceEdit> edits;
    bool definitions = false;
    {
        const TMBLoftraSession session(text);
        const TMBBlock& root = session.parseResult()->root;
        TMBVisitBlocks(root, [&](const TMBBlock& block) {
            definitions = definitions || block.kind == TMBBlockKind::referenceDefinition;
            if (block.kind != TMBBlockKind::htmlBlock)
                return;
            edits.push_back({block.source.begin, block.source.end,
                             TMBFromUTF8(TMBPublishEscape(TMBToUTF8(slice(text, block.source))))});
        });
        TMBVisitInlines(root, [&](const TMBInline& node) {
            const bool covered = std::any_of(edits.begin(), edits.end(), [&](const SourceEdit& edit) {
                return edit.begin <= node.source.begin && node.source.end <= edit.end;
            });
            if (covered)
                return;
            if (node.kind == TMBInlineKind::rawHtml) {
                edits.push_back({node.source.begin, node.source.end,
                                 TMBFromUTF8(TMBPublishEscape(TMBToUTF8(slice(text, node.source))))});
                return;
            }
            if (node.kind != TMBInlineKind::image)
                return;
            const auto resolved = TMBResolveDestination(node.text, chapter.url);
            const TMBAssetRecord* asset = nullptr;
            if (resolved && resolved->file) {
                const auto found = assets_.find(pathKey(*resolved->file));
                if (found != assets_.end())
                    asset = &found->second;
            }
            std::u16string target;
            switch (output) {
            case TMBPublishOutput::pdf:
                target = TMBFromUTF8(TMBFileURLString(asset ? asset->copy : temporaryFolder() / "image-unavailable"));
                break;
            case TMBPublishOutput::site:
                target = asset ? TMBFromUTF8("assets/" + asset->name) : u"#image-unavailable";
                break;
            case TMBPublishOutput::book:
                if (!asset) {
                    edits.push_back({node.source.begin, node.source.end, slice(text, node.content)});
                    return;
                }
                target = TMBFromUTF8("assets/" + TMBBookAssetName(asset->name));
                break;
            }
            edits.push_back(
                {node.source.begin, node.source.end, markdownTarget(u"![", slice(text, node.content), target)});
        });
    }
    text = applyEdits(std::move(text), std::move(edits));
    if (output == TMBPublishOutput::pdf && !definitions)
        return text;

    std::vector<SourceEdit> linkEdits;
    const TMBLoftraSession session(text);
    TMBVisitInlines(session.parseResult()->root, [&](const TMBInline& node) {
        if (node.kind != TMBInlineKind::link)
            return;
        if (output == TMBPublishOutput::pdf) {
            // A long printed chapter is laid out in stretches, and a stretch does not see the reference
            // definitions of the others: a reference link is written out with its destination.
            if (text[node.source.end - 1] == u']')
                linkEdits.push_back(
                    {node.source.begin, node.source.end, markdownTarget(u"[", slice(text, node.content), node.text)});
            return;
        }
        std::u16string target;
        const auto resolved = TMBResolveDestination(node.text, chapter.url);
        if (node.text.view().starts_with(u"#")) {
            target = node.text;
        } else if (resolved && resolved->file) {
            const std::string key = pathKey(*resolved->file);
            const auto match = std::find_if(chapters_.begin(), chapters_.end(), [&](const TMBChapterRecord& other) {
                return other.url && pathKey(*other.url) == key;
            });
            if (match == chapters_.end()) {
                target = u"#unavailable-local-link";
            } else {
                target = TMBFromUTF8(output == TMBPublishOutput::book ? bookFileName(match->file) : match->file);
                if (resolved->fragment && !resolved->fragment->empty()) {
                    target += u"#" + TMBHeadingSlug(TMBFromUTF8(*resolved->fragment));
                }
            }
        } else if (resolved &&
                   (resolved->scheme == "https" || resolved->scheme == "http" || resolved->scheme == "mailto")) {
            target = node.text;
        } else {
            target = u"#unavailable-link";
        }
        linkEdits.push_back(
            {node.source.begin, node.source.end, markdownTarget(u"[", slice(text, node.content), target)});
    });
    return applyEdits(std::move(text), std::move(linkEdits));
}

std::string TMBBookAssetName(const std::string& assetName)
{
    const std::size_t dot = assetName.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : assetName.substr(dot + 1);
    if (extension == "tif" || extension == "tiff" || extension == "heic")
        return assetName.substr(0, dot) + ".png";
    return assetName;
}

} // namespace TMB::Loftra
