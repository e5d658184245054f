// Input methods on the writing page. Qt delivers a composition step as one QInputMethodEvent holding
// the committed text, the new preedit text and a replacement range around the caret; the page's
// controller wants the marked-text calls one at a time. The adapter turns each event into those calls
// in this order: a replacement ends an open composition first (the live text is unchanged by it),
// then the committed text replaces the composition's origin (or the replacement range, or the
// selection) as one revision, then the preedit opens or updates a composition, and an event with
// neither abandons the composition. Queries are answered from the displayed text and the caret the
// page drew.

#include "TMBCore/views/widgets/TMBWritingInputView.h"

#include <QInputMethodEvent>

#include <limits>

namespace TMB {

using namespace Loftra;

namespace {

std::u16string toU16(const QString& text)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

QString toQString(std::u16string_view text)
{
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// The caret inside the preedit text, from the event's cursor attribute (the end when it has none).
std::uint64_t preeditCaret(const QInputMethodEvent& event)
{
    const qsizetype length = event.preeditString().size();
    for (const QInputMethodEvent::Attribute& attribute : event.attributes()) {
        if (attribute.type == QInputMethodEvent::Cursor) {
            return static_cast<std::uint64_t>(std::clamp<qsizetype>(attribute.start, 0, length));
        }
    }
    return static_cast<std::uint64_t>(length);
}

// How far the surrounding text reaches on each side of the caret for the input method.
constexpr std::uint64_t surroundingReach = 1024;

} // namespace

void TMBWritingInputView::inputMethodEvent(QInputMethodEvent* event)
{
    endPointerGesture();
    event->accept();
    const std::u16string commit = toU16(event->commitString());
    const std::u16string preedit = toU16(event->preeditString());
    std::optional<TMBSlice> replacement;
    if (event->replacementLength() != 0 || event->replacementStart() != 0) {
        // Relative to the caret, which stands at the composition's origin while composing.
        const std::optional<TMBSlice> marked = input_->markedRange();
        const std::int64_t base = marked ? static_cast<std::int64_t>(marked->begin)
                                         : static_cast<std::int64_t>(session_->visualSelectionSet().active.caret);
        const std::int64_t begin = base + event->replacementStart();
        if (begin < 0 || event->replacementLength() < 0) {
            refuse("Input range overflow");
            return;
        }
        replacement = TMBSlice{.begin = static_cast<std::uint64_t>(begin),
                               .end = static_cast<std::uint64_t>(begin + event->replacementLength())};
        if (input_->hasDraft()) {
            cancelOperation();
        }
    }
    if (!commit.empty() || replacement) {
        insertText(commit, replacement);
    }
    if (!preedit.empty()) {
        const std::uint64_t caret = preeditCaret(*event);
        setMarkedText(preedit, {.begin = caret, .end = caret}, std::nullopt);
    } else if (commit.empty() && !replacement && input_->hasDraft()) {
        cancelOperation();
    }
}

QVariant TMBWritingInputView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImHints:
        return static_cast<int>(Qt::ImhMultiLine);
    case Qt::ImCursorRectangle:
        return inputCaretRectangle();
    default:
        break;
    }
    std::u16string text;
    try {
        text = displayedString();
    } catch (const std::exception&) {
        return {};
    }
    const TMBSelectionSet selection = displayedSelectionSet();
    const std::uint64_t caret = std::min<std::uint64_t>(selection.active.caret, text.size());
    const std::uint64_t anchor = std::min<std::uint64_t>(selection.active.anchor, text.size());
    // The surrounding text is the writing line that holds the caret, bounded on each side.
    const std::size_t lineFeed = caret == 0 ? std::u16string::npos : text.rfind(u'\n', caret - 1);
    std::uint64_t lineStart = lineFeed == std::u16string::npos ? 0 : lineFeed + 1;
    lineStart = std::max(lineStart, caret > surroundingReach ? caret - surroundingReach : 0);
    const std::size_t nextFeed = text.find(u'\n', caret);
    std::uint64_t lineEnd = nextFeed == std::u16string::npos ? text.size() : nextFeed;
    lineEnd = std::min(lineEnd, caret + surroundingReach);
    switch (query) {
    case Qt::ImSurroundingText:
        return toQString(std::u16string_view(text).substr(lineStart, lineEnd - lineStart));
    case Qt::ImCursorPosition:
        return static_cast<qlonglong>(caret - lineStart);
    case Qt::ImAnchorPosition:
        return static_cast<qlonglong>(std::clamp(anchor, lineStart, lineEnd) - lineStart);
    case Qt::ImAbsolutePosition:
        return static_cast<qlonglong>(caret);
    case Qt::ImCurrentSelection:
        return toQString(std::u16string_view(text).substr(std::min(anchor, caret),
                                                          std::max(anchor, caret) - std::min(anchor, caret)));
    case Qt::ImTextBeforeCursor:
        return toQString(std::u16string_view(text).substr(lineStart, caret - lineStart));
    case Qt::ImTextAfterCursor:
        return toQString(std::u16string_view(text).substr(caret, lineEnd - caret));
    default:
        return TMBWritingSurface::inputMethodQuery(query);
    }
}

QRectF TMBWritingInputView::inputCaretRectangle() const
{
    const std::shared_ptr<const TMBWritingPresentation>& shown = presentation();
    if (!shown || !shown->caret) {
        return {};
    }
    return widgetRect(*shown->caret);
}

} // namespace TMB
