// The writing input view: creation, the text input entry points with admission and refusal handling,
// the owner's entry points and the command dispatch. Navigation commands, pointer gestures,
// presentation preparation and input methods are in their own files.

#include "TMBCore/views/widgets/TMBWritingInputView.h"

#include "TMBCore/layout/TMBFlowJump.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/views/widgets/TMBKeyCommands.h"

#include <QApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

#include <algorithm>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string_view>

namespace TMB {

using namespace Loftra;

namespace {

// CR LF and lone CR arrive in the session as one line feed each.
std::u16string withLineFeeds(std::u16string text)
{
    std::u16string result;
    result.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] != u'\r') {
            result.push_back(text[index]);
            continue;
        }
        result.push_back(u'\n');
        if (index + 1 < text.size() && text[index + 1] == u'\n') {
            ++index;
        }
    }
    return result;
}

std::u16string toU16(const QString& text)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// Text a key press types: printable characters only (no control characters such as Escape).
bool isTypedText(const QString& text)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar unit) { return unit.isPrint() || unit.isSurrogate(); });
}

const std::map<std::string, TMBCaretCommand>& caretCommands()
{
    static const std::map<std::string, TMBCaretCommand> table = {
        {"moveLeft:", TMBCaretCommand::moveBackward},
        {"moveRight:", TMBCaretCommand::moveForward},
        {"moveLeftAndModifySelection:", TMBCaretCommand::extendBackward},
        {"moveRightAndModifySelection:", TMBCaretCommand::extendForward},
        {"deleteBackward:", TMBCaretCommand::deleteBackward},
        {"deleteForward:", TMBCaretCommand::deleteForward},
    };
    return table;
}

// Commands that read the page's geometry only around the caret: moving it by characters, words and lines,
// deleting beside it, starting a new paragraph there, and Tab, which moves between the cells of the caret's
// table or types a tab.
bool readsAroundCaret(std::string_view command)
{
    static constexpr std::string_view local[] = {
        "moveLeft",       "moveRight",     "moveBackward",          "moveForward",     "moveUp",
        "moveDown",       "moveWord",      "moveToBeginningOfLine", "moveToEndOfLine", "deleteBackward",
        "deleteForward",  "deleteWord",    "insertNewline",         "insertTab",       "insertBacktab"};
    return std::any_of(std::begin(local), std::end(local),
                       [&](std::string_view prefix) { return command.starts_with(prefix); });
}

// Whether the items the selection touches, and the item before and after them, are laid out where they
// stand (not left for later nor standing in for items not laid out yet).
bool laidOutAround(const TMBFlowLayoutFrame& frame, const TMBSelectionSet& selection)
{
    const auto& items = frame.items;
    if (items.empty()) {
        return true;
    }
    const auto [lowest, highest] = TMBSelectionReach(selection);
    const auto itemAt = [&](std::uint64_t offset) {
        const auto after = std::upper_bound(
            items.begin(), items.end(), offset,
            [](std::uint64_t value, const TMBPlacedFlowItem& placed) { return value < placed.item->projected.begin; });
        return after == items.begin() ? std::size_t{0} : static_cast<std::size_t>(after - items.begin()) - 1;
    };
    const std::size_t lowItem = itemAt(lowest);
    const std::size_t first = lowItem > 0 ? lowItem - 1 : 0;
    const std::size_t last = std::min(itemAt(highest) + 1, items.size() - 1);
    if (last >= frame.deferredFrom.value_or(items.size())) {
        return false;
    }
    for (std::size_t i = first; i <= last; ++i) {
        if (!items[i].origin || TMBEstimatedPlacement(items[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

TMBWritingInputView::TMBWritingInputView(TMBLoftraSession* session, TMBTypographyProvider typography,
                                         TMBFlowPoint origin, double gap, TMBWritingInputOwnerCallbacks callbacks,
                                         QWidget* parent)
    : TMBWritingSurface(session, typography, origin, gap, parent),
      owner_(std::move(callbacks)),
      inputTypography_(std::move(typography))
{
    setAttribute(Qt::WA_InputMethodEnabled);
    setObjectName(QStringLiteral("TMBWritingInputView"));
    const QPointer<TMBWritingInputView> view(this);
    TMBWritingInputCallbacks inputCallbacks{
        .present = [view](const TMBLoftraSession& shown, std::optional<TMBSlice> marked) -> TMBPresentationInstall {
            if (!view) {
                throw std::invalid_argument("Input view preparation requires live owner");
            }
            try {
                return view->present(shown, marked);
            } catch (const std::bad_alloc&) {
                // The frame being prepared is freed on the way out; the writer keeps the text and the window.
                throw std::invalid_argument(TMBLayoutOutOfMemoryMessage);
            }
        },
        .edited = std::move(owner_.edited),
        .undo = std::move(owner_.undo),
        .redo = std::move(owner_.redo),
        .published = std::move(owner_.published),
    };
    input_ = std::make_unique<TMBWritingInputController>(session, std::move(inputCallbacks));
    pointerTimer_.setInterval(50);
    connect(&pointerTimer_, &QTimer::timeout, this, [this] {
        if (pointerGesture_ && pointerPosition_) {
            pointerDrag(*pointerPosition_);
        } else {
            endPointerGesture();
        }
    });
}

TMBWritingInputView::~TMBWritingInputView()
{
    pointerTimer_.stop();
}

void TMBWritingInputView::refreshInputPresentation()
{
    // An explicit refresh follows a change the session does not show (palette, document, typography).
    typographyKey_.reset();
    // A hidden page has nothing to show: it lays the document out once, when shown at its final width.
    refreshWhenShown_ = !isVisible();
    if (!refreshWhenShown_) {
        input_->refreshPresentation();
    }
}

void TMBWritingInputView::refusingOwnStep(const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::exception& refusal) {
        // The page keeps what it showed (or its background) until the next refresh succeeds.
        refuse(refusal.what());
    }
}

void TMBWritingInputView::picturesArrived()
{
    // The frame holds the pictures as they were when it was laid out: without its typography the next
    // presentation lays it out again with them, where a new selection would otherwise keep it.
    preparedTypography_.reset();
    refreshInputPresentation();
}

std::u16string TMBWritingInputView::displayedString() const
{
    return input_->displayedText();
}

TMBSelectionSet TMBWritingInputView::displayedSelectionSet() const
{
    return input_->displayedSelection();
}

bool TMBWritingInputView::admitted() const
{
    return !owner_.admitInput || owner_.admitInput();
}

void TMBWritingInputView::reporting(const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::exception& refusal) {
        if (!owner_.refused) {
            throw;
        }
        owner_.refused(TMBFromUTF8(refusal.what()));
    }
}

void TMBWritingInputView::followingCaret(const std::function<void()>& input)
{
    const std::shared_ptr<const TMBWritingPresentation> before = presentation();
    input();
    const std::shared_ptr<const TMBWritingPresentation>& after = presentation();
    if (after && after != before && after->caret) {
        revealCaret();
    }
}

void TMBWritingInputView::refuse(const std::string& sentence)
{
    if (owner_.refused) {
        owner_.refused(TMBFromUTF8(sentence));
    } else {
        QApplication::beep();
    }
}

void TMBWritingInputView::insertText(const std::u16string& text, std::optional<TMBSlice> replacement)
{
    endPointerGesture();
    if (!admitted()) {
        return;
    }
    tableOccurrence_.reset();
    reporting([&] { input_->insertTyping(withLineFeeds(text), replacement); });
}

void TMBWritingInputView::insertLiteralText(const std::u16string& text)
{
    endPointerGesture();
    if (!admitted()) {
        return;
    }
    tableOccurrence_.reset();
    reporting([&] { input_->insert(withLineFeeds(text), std::nullopt); });
}

void TMBWritingInputView::setMarkedText(const std::u16string& text, TMBSlice selected,
                                        std::optional<TMBSlice> replacement)
{
    endPointerGesture();
    if (!admitted()) {
        return;
    }
    tableOccurrence_.reset();
    reporting([&] { input_->mark(text, selected, replacement); });
}

void TMBWritingInputView::unmarkText()
{
    endPointerGesture();
    if (!admitted()) {
        return;
    }
    reporting([&] { input_->unmark(); });
}

void TMBWritingInputView::cancelOperation()
{
    endPointerGesture();
    bool cancelled = false;
    reporting([&] {
        cancelled = input_->cancel();
        if (cancelled) {
            // The input method forgets its composition too.
            if (QInputMethod* method = QGuiApplication::inputMethod()) {
                method->reset();
            }
        }
    });
    // With nothing of its own to cancel, the page offers Escape to its owner (which leaves focus mode).
    if (!cancelled && owner_.appCommand) {
        owner_.appCommand("cancelOperation:");
    }
}

void TMBWritingInputView::undo()
{
    endPointerGesture();
    if (input_->hasDraft() || !admitted()) {
        return;
    }
    tableOccurrence_.reset();
    reporting([&] { input_->requestUndo(); });
}

void TMBWritingInputView::redo()
{
    endPointerGesture();
    if (input_->hasDraft() || !admitted()) {
        return;
    }
    tableOccurrence_.reset();
    reporting([&] { input_->requestRedo(); });
}

bool TMBWritingInputView::performEngineEdit(const std::function<void(TMBLoftraSession&)>& operation)
{
    endPointerGesture();
    if (owner_.admitInput && !owner_.admitInput()) {
        throw std::invalid_argument("Another editor owns pending input");
    }
    tableOccurrence_.reset();
    // A menu command or a paste may leave the caret below the viewport, just as typing may.
    bool applied = false;
    followingCaret([&] { applied = input_->applyEngineEdit(operation); });
    return applied;
}

void TMBWritingInputView::selectVisualSet(const TMBSelectionSet& set)
{
    endPointerGesture();
    tableOccurrence_.reset();
    input_->selectVisualSet(set);
}

void TMBWritingInputView::selectSourceSet(const TMBSelectionSet& set)
{
    endPointerGesture();
    tableOccurrence_.reset();
    input_->applyEngineEdit([&set](TMBLoftraSession& candidate) { candidate.selectSourceSet(set); });
}

void TMBWritingInputView::doCommand(const char* command)
{
    endPointerGesture();
    // Moving to either end of the document reads no geometry, and a command that reads it only around the
    // caret reads no more than the items beside it: the presentation it makes lays out what it reaches.
    const std::string_view name(command);
    const bool toAnEnd = name.starts_with("moveToBeginningOfDocument") || name.starts_with("moveToEndOfDocument");
    bool nearCaret = readsAroundCaret(name) && presentation() &&
                     laidOutAround(presentation()->frame, session_->visualSelectionSet());
    if (readsAroundCaret(name) && !nearCaret && layoutDeferred()) {
        // The page was scrolled away before the slices reached the caret: its place is laid out again.
        refusingOwnStep([this] { input_->refreshPresentation(); });
        nearCaret = presentation() && laidOutAround(presentation()->frame, session_->visualSelectionSet());
    }
    if (!toAnEnd && !nearCaret) {
        finishDeferredLayout();
    }
    reporting([&] { dispatch(command); });
}

void TMBWritingInputView::dispatch(const std::string& requested)
{
    static const std::map<std::string, std::string> logical = {
        {"moveBackward:", "moveLeft:"},
        {"moveForward:", "moveRight:"},
        {"moveBackwardAndModifySelection:", "moveLeftAndModifySelection:"},
        {"moveForwardAndModifySelection:", "moveRightAndModifySelection:"},
    };
    const auto mapped = logical.find(requested);
    std::string command = mapped == logical.end() ? requested : mapped->second;
    if (command == "cancelOperation:") {
        cancelOperation();
        return;
    }
    if (!admitted()) {
        return;
    }
    if (input_->hasDraft()) {
        if (command == "insertNewline:") {
            input_->unmark();
        }
        return;
    }
    if (command != "insertTab:" && command != "insertBacktab:") {
        tableOccurrence_.reset();
    }
    if (command == "undo:") {
        undo();
        return;
    }
    if (command == "redo:") {
        redo();
        return;
    }
    if (owner_.appCommand && owner_.appCommand(command.c_str())) {
        return;
    }
    if (command == "insertNewline:") {
        input_->insertTypingParagraph();
        return;
    }
    if ((command == "insertTab:" || command == "insertBacktab:") && tableNavigation(command)) {
        return;
    }
    tableOccurrence_.reset();
    if (command == "insertTab:" || command == "insertTabIgnoringFieldEditor:") {
        input_->insert(u"\t", std::nullopt);
        return;
    }
    if (command == "insertBacktab:") {
        focusNextPrevChild(false);
        return;
    }
    // Arrow keys move the way they point: in right-to-left text the left arrow moves forward.
    if (command == "moveLeft:" || command == "moveRight:" || command == "moveLeftAndModifySelection:" ||
        command == "moveRightAndModifySelection:") {
        const TMBSelectionSet selection = session_->visualSelectionSet();
        const bool rightToLeft = TMBRightToLeftAtCaret(*session_->visualMap()->text, selection.active.caret);
        const bool extend = command.find("ModifySelection") != std::string::npos;
        const TMBArrow arrow = command.rfind("moveLeft", 0) == 0 ? TMBArrow::left : TMBArrow::right;
        const TMBCaretCommand caretCommand = TMBArrowCommand(arrow, extend, rightToLeft);
        input_->command(caretCommand, TMBCaretStops(*session_->visualMap()->text, selection.active.caret));
        return;
    }
    if (const auto caret = caretCommands().find(command); caret != caretCommands().end()) {
        const TMBSelectionSet selection = session_->visualSelectionSet();
        if (selection.spans.size() >= 2) {
            input_->insert(u"", std::nullopt);
            return;
        }
        input_->command(caret->second, TMBCaretStops(*session_->visualMap()->text, selection.active.caret));
        return;
    }
    if (navigationCommand(command)) {
        return;
    }
    refuse("This command has no prepared writing geometry yet.");
}

void TMBWritingInputView::keyPressEvent(QKeyEvent* event)
{
    endPointerGesture();
    if (const char* command = TMBPageCommandForKey(*event)) {
        followingCaret([&] { doCommand(command); });
        event->accept();
        return;
    }
    // A key held with Alt, Ctrl or Meta is a command (a menu mnemonic among them), never text.
    const Qt::KeyboardModifiers commandKeys = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (!(event->modifiers() & commandKeys) && isTypedText(event->text())) {
        followingCaret([&] { insertText(toU16(event->text()), std::nullopt); });
        event->accept();
        return;
    }
    TMBWritingSurface::keyPressEvent(event);
}

bool TMBWritingInputView::event(QEvent* event)
{
    // Input reads the page's geometry anywhere in the document; a typed letter only at the caret, which the
    // presentation it makes lays out (commands finish the layout first, see doCommand), and a press only
    // where it is pressed, which is laid out first when it is not yet.
    switch (event->type()) {
    case QEvent::InputMethod:
        finishDeferredLayout();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (layoutDeferred()) {
            const double y = static_cast<QMouseEvent*>(event)->position().y();
            if (!TMBLaidOutThrough(presentation()->frame, y, y)) {
                layOutPlaceAt(y, y + pos().y());
            }
        }
        break;
    default:
        break;
    }
    // Tab and Backtab are the page's own commands, not focus moves.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the page binds itself (arrows, Backspace, Return...) are not menu shortcuts here.
        auto* key = static_cast<QKeyEvent*>(event);
        const char* command = TMBPageCommandForKey(*key);
        const bool menuCommand =
            command &&
            (std::string(command) == "undo:" || std::string(command) == "redo:" || std::string(command) == "copy:" ||
             std::string(command) == "cut:" || std::string(command) == "paste:" ||
             std::string(command) == "selectAll:" || std::string(command) == "makeBold:" ||
             std::string(command) == "makeItalic:" || std::string(command) == "pasteAsPlainText:");
        if (command && !menuCommand) {
            event->accept();
            return true;
        }
    }
    return TMBWritingSurface::event(event);
}

void TMBWritingInputView::showEvent(QShowEvent* event)
{
    TMBWritingSurface::showEvent(event);
    if (refreshWhenShown_ || !isPresentationCurrent()) {
        refusingOwnStep([this] { refreshInputPresentation(); });
    }
}

void TMBWritingInputView::resizeEvent(QResizeEvent* event)
{
    TMBWritingSurface::resizeEvent(event);
    if (input_ && !isPresentationCurrent()) {
        refusingOwnStep([this] { refreshInputPresentation(); });
    }
}

void TMBWritingInputView::changeEvent(QEvent* event)
{
    TMBWritingSurface::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && input_) {
        // A new appearance: text, marks and selection take the palette's colours.
        refusingOwnStep([this] { refreshInputPresentation(); });
    }
}

} // namespace TMB
