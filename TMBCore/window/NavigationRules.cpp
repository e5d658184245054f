// Where a reveal puts the selection and the scroll position, and the restorable name of a shown member.

#include "TMBCore/window/TMBNavigationRules.h"

#include "TMBCore/markdown/TMBHTMLWriter.h"

#include <QDir>

#include <algorithm>

namespace TMB {

using namespace Loftra;

namespace {

// Turns a reveal location into a selection, computes scroll origins for showing it, and converts
// between a member's full path and its path within the folder. TMBSelectionRevealing tries a
// heading first, then a source offset, then an offset in the writing text, and clamps the offsets
// to the text. Both scroll rules limit their answer with TMBLastScrollOrigin.
TMBSelectionSet caretAt(std::uint64_t offset)
{
    return TMBPlainSelectionSet({.anchor = offset, .caret = offset});
}

// The writing range of the heading whose anchor slug is `slug`, when the page shows it.
std::optional<TMBSlice> headingRange(const TMBLoftraSession& session, std::u16string_view slug)
{
    const std::u16string_view source = session.buffer.text->view();
    for (const TMBHeadingAnchor& anchor : TMBHeadingSlugs(source, *session.parseResult(), TMBDialect::writing)) {
        if (anchor.slug != slug)
            continue;
        // The first anchor with this slug decides: when no heading block has its source range, the
        // search ends without a result.
        for (const TMBVisualBlock& block : session.visualMap()->blocks)
            if (block.kind == TMBBlockKind::heading && block.source == anchor.source)
                return TMBSlice(block.visual);
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

TMBRevealSelection TMBSelectionRevealing(const TMBLoftraSession& session, const TMBRevealLocation& location)
{
    const std::u16string_view writing = session.visualMap()->text->view();
    if (location.heading()) {
        const std::optional<TMBSlice> heading = headingRange(session, *location.heading());
        if (!heading) {
            const std::u16string& slug = *location.heading();
            return {.selection = caretAt(0),
                    .notice = TMBHeadingNotFoundPrefix +
                              QString(reinterpret_cast<const QChar*>(slug.data()), qsizetype(slug.size()))};
        }
        const std::u16string_view text = writing.substr(heading->begin, heading->end - heading->begin);
        const std::size_t lineFeed = text.find(u'\n');
        const std::uint64_t lineEnd = heading->begin + (lineFeed == std::u16string_view::npos ? text.size() : lineFeed);
        // The caret goes to the heading's start and the anchor to the end of its first line, so a
        // heading at 40 to 52 is selected backwards from 52 to 40.
        return {.selection = TMBPlainSelectionSet({.anchor = lineEnd, .caret = heading->begin}), .notice = {}};
    }
    if (location.sourceOffset() != TMBOffsetNotFound) {
        const std::uint64_t source = std::min<std::uint64_t>(location.sourceOffset(), session.buffer.text->size());
        return {.selection = caretAt(session.visualMap()->visualOffset(source)), .notice = {}};
    }
    const std::uint64_t visual = location.visualOffset() == TMBOffsetNotFound ? 0 : location.visualOffset();
    return {.selection = caretAt(std::min<std::uint64_t>(visual, writing.size())), .notice = {}};
}

double TMBLastScrollOrigin(double clipHeight, double documentHeight)
{
    // A document shorter than the clip gives 0, which also keeps the upper bound of the callers'
    // std::clamp from falling below its lower one.
    return std::max(0.0, documentHeight - clipHeight);
}

double TMBRevealScrollOrigin(double caretY, double clipHeight, double documentHeight)
{
    // Puts the caret a third of the way down: 900 in a clip of 600 gives 700, if the document is
    // at least 1300 high.
    return std::clamp(caretY - clipHeight / 3, 0.0, TMBLastScrollOrigin(clipHeight, documentHeight));
}

double TMBTypewriterScrollOrigin(double caretTop, double caretHeight, double clipHeight, double documentHeight)
{
    // Centres the middle of the caret: top 900, height 20 and clip 600 give 610.
    return std::clamp(caretTop + caretHeight / 2 - clipHeight / 2, 0.0,
                      TMBLastScrollOrigin(clipHeight, documentHeight));
}

std::optional<QString> TMBShownMemberRelativePath(const QString& folderPath, const QString& memberPath)
{
    // The added slash stops /a/book from matching /a/bookends/x.md.
    const QString root = QDir::cleanPath(folderPath) + u'/';
    const QString member = QDir::cleanPath(memberPath);
    if (folderPath.isEmpty() || memberPath.isEmpty() || !member.startsWith(root))
        return std::nullopt;
    return member.mid(root.size());
}

std::optional<QString> TMBRestoredMemberPath(const QString& folderPath, const QString& relativePath)
{
    if (relativePath.isEmpty() || folderPath.isEmpty())
        return std::nullopt;
    // Any .. component is refused, even in one/../two, so the joined path stays below the folder
    // by name.
    for (const QString& component : relativePath.split(u'/'))
        if (component == QLatin1String(".."))
            return std::nullopt;
    return QDir::cleanPath(folderPath + u'/' + relativePath);
}

} // namespace TMB
