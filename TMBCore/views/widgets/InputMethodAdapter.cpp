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
    followingCaret([&] {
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
    });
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
    // Only the caret's neighbourhood is read: the input method asks after every key, and the document
    // may be long.
    std::u16string around;
    std::uint64_t aroundBegin = 0;
    const TMBSelectionSet selection = displayedSelectionSet();
    std::uint64_t caret = 0;
    std::uint64_t anchor = 0;
    try {
        const std::uint64_t length = input_->displayedLength();
        caret = std::min<std::uint64_t>(selection.active.caret, length);
        anchor = std::min<std::uint64_t>(selection.active.anchor, length);
        aroundBegin = caret > surroundingReach ? caret - surroundingReach : 0;
        around = input_->displayedSlice(aroundBegin, caret + surroundingReach);
    } catch (const std::exception&) {
        return {};
    }
    const std::u16string_view window = around;
    // The surrounding text is the writing line that holds the caret, bounded on each side.
    const std::uint64_t caretInWindow = caret - aroundBegin;
    const std::size_t lineFeed = caretInWindow == 0 ? std::u16string::npos : window.rfind(u'\n', caretInWindow - 1);
    const std::uint64_t lineStart = aroundBegin + (lineFeed == std::u16string::npos ? 0 : lineFeed + 1);
    const std::size_t nextFeed = window.find(u'\n', caretInWindow);
    const std::uint64_t lineEnd = aroundBegin + (nextFeed == std::u16string::npos ? window.size() : nextFeed);
    const auto line = [&](std::uint64_t begin, std::uint64_t end) {
        return toQString(window.substr(begin - aroundBegin, end - begin));
    };
    switch (query) {
    case Qt::ImSurroundingText:
        return line(lineStart, lineEnd);
    case Qt::ImCursorPosition:
        return static_cast<qlonglong>(caret - lineStart);
    case Qt::ImAnchorPosition:
        return static_cast<qlonglong>(std::clamp(anchor, lineStart, lineEnd) - lineStart);
    case Qt::ImAbsolutePosition:
        return static_cast<qlonglong>(caret);
    case Qt::ImCurrentSelection:
        return toQString(input_->displayedSlice(std::min(anchor, caret), std::max(anchor, caret)));
    case Qt::ImTextBeforeCursor:
        return line(lineStart, caret);
    case Qt::ImTextAfterCursor:
        return line(caret, lineEnd);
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
