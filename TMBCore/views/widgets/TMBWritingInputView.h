#pragma once
// The editable writing page. Every key press, input-method composition, editing command, pointer
// gesture and engine edit of the formatted page passes through it: it turns Qt input into calls of its
// one input controller, catches the refusals and hands their sentences to its owner. It decides nothing
// about what it draws; the controller asks it to prepare a presentation of a session (the live one, a
// candidate or a composition's preview) and installs what was prepared.

#include "TMBCore/views/TMBViews.h"
#include "TMBCore/views/widgets/TMBWritingSurface.h"

#include <QTimer>

#include <memory>
#include <optional>
#include <string>

class QInputMethodEvent;
class QScrollArea;

namespace TMB {

// Said when the page cannot lay out the document in the memory left; the text and the window stay.
inline constexpr const char* TMBLayoutOutOfMemoryMessage =
    "The page cannot show this document in the memory available; its text is kept.";

class TMBWritingInputView : public TMBWritingSurface {
public:
    TMBWritingInputView(Loftra::TMBLoftraSession* session, TMBTypographyProvider typography,
                        Loftra::TMBFlowPoint origin, double gap, Loftra::TMBWritingInputOwnerCallbacks callbacks,
                        QWidget* parent = nullptr);
    ~TMBWritingInputView() override;

    Loftra::TMBLoftraSession* borrowedSession() const { return session_; }
    // Prepares and installs the presentation of the session; while the page is hidden, only notes that
    // it must when shown. A page is laid out only once it is shown.
    void refreshInputPresentation();
    std::u16string displayedString() const;
    Loftra::TMBSelectionSet displayedSelectionSet() const;
    bool hasMarkedText() const { return input_->hasDraft(); }
    std::optional<Loftra::TMBCTTableCellBinding> tableCellOccurrence();

    // Text input entry points: each catches every refusal and reports it to the owner.
    void insertText(const std::u16string& text, std::optional<Loftra::TMBSlice> replacement);
    void insertLiteralText(const std::u16string& text);
    void setMarkedText(const std::u16string& text, Loftra::TMBSlice selected,
                       std::optional<Loftra::TMBSlice> replacement);
    void unmarkText();
    void cancelOperation();
    void undo();
    void redo();
    // The page's commands by name ("moveLeft:", "insertNewline:", "copy:", ...), offered to the owner first.
    void doCommand(const char* command);

    // Owner entry points: refusals reach the caller.
    bool performEngineEdit(const std::function<void(Loftra::TMBLoftraSession&)>& operation);
    void selectVisualSet(const Loftra::TMBSelectionSet& set);
    void selectSourceSet(const Loftra::TMBSelectionSet& set);

    // Lays out what the first presentation of a document left for later (done right after the first
    // paint, and before any input or jump that reads the page's geometry).
    void finishDeferredLayout();

    // A place on the page kept while another document is shown: the writing offset at the top of the
    // screen and how far the screen starts below the top of the item holding it.
    struct ShownPlace {
        std::uint64_t offset = 0;
        double below = 0;
    };
    std::optional<ShownPlace> shownPlace() const;
    // Scrolls a kept place back to the top of the screen, laying out the items around it first when they
    // are not yet; false, with nothing done, while the page has no presentation of its session.
    bool showPlace(const ShownPlace& place);

    // What the input method asks: the caret rectangle, the text around the caret and the selection.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    // The caret rectangle the input method is given, in widget coordinates.
    QRectF inputCaretRectangle() const;
    // Where the page asks the window to open a link (Ctrl+click); answers whether a link was opened.
    void setLinkOpener(std::function<bool(std::uint64_t visualOffset)> opener) { openLink_ = std::move(opener); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void picturesArrived() override;

private:
    struct TableOccurrence {
        Loftra::TMBCTTableCellBinding binding;
        Loftra::TMBSelectionSet raw;
        Loftra::TMBSelectionSet visual;
    };
    enum class GestureGranularity : std::int32_t {
        characters = 0,
        words = 1,
        additive = 2, // a new range added to the ranges selected before the press
    };
    // A press remembered until the release; abandoned as soon as the session changes under it.
    struct PointerGesture {
        Loftra::TMBNavigationBoundary anchor;
        std::shared_ptr<const Loftra::TMBProjectionBasis> basis;
        std::uint64_t revision = 0;
        Loftra::TMBWritingMode mode = Loftra::TMBWritingMode::writing;
        Loftra::TMBSelectionSet raw;
        Loftra::TMBSelectionSet visual;
        GestureGranularity granularity = GestureGranularity::characters;
        Loftra::TMBSlice initialWord;
        std::vector<Loftra::TMBSlice> frozenSpans;
    };

    bool admitted() const;
    // Runs one entry point, handing a refusal to the owner (or passing it on without one).
    void reporting(const std::function<void()>& step);
    // Runs a step the page takes by itself (shown, resized, new palette, finishing its layout): a refusal
    // goes to the writer, never to the event handler that took the step.
    void refusingOwnStep(const std::function<void()>& step);
    // Where the first presentation of a document stops laying out: a screen below the visible part.
    double visibleFlowBottom() const;
    // Whether the shown presentation left the end of the document for later.
    bool layoutDeferred() const;
    // Lays out the next slice of what the shown presentation left for later, soon (once).
    void scheduleLayoutSlice();
    void layOutSlice();
    // Lays out first the place the page shows when nothing there is laid out yet (it was scrolled there
    // before the slices reached it); whether it did.
    bool layOutShownPlace();
    // Lays out the items around the place at flow y, which the screen shows `screenY` below its top, and
    // scrolls the page so that the item there shows at `screenY`.
    void layOutPlaceAt(double y, double screenY);
    // The scroll area the page lies in, if any.
    QScrollArea* scrollArea() const;
    // Runs the writer's key or input-method input and, when it showed a new presentation with a caret, asks
    // the scroll host to bring the caret into view (page scrolling shows none, so it is left where it went).
    void followingCaret(const std::function<void()>& input);
    Loftra::TMBPresentationInstall present(const Loftra::TMBLoftraSession& session,
                                           std::optional<Loftra::TMBSlice> marked);
    void dispatch(const std::string& command);
    bool navigationCommand(const std::string& command);
    bool tableNavigation(const std::string& command);
    void lineMove(const std::string& command);
    void verticalMove(const std::string& command);
    void pageScroll(const std::string& command);
    void pointerPress(QMouseEvent* event, int clickCount);
    // Extends the gesture to the pointer at a global position (global, because autoscroll moves the page under it).
    void pointerDrag(QPointF globalPosition);
    bool openLinkAt(std::uint64_t offset);
    void endPointerGesture();
    void stopPointerAutoscroll();
    bool gestureMatches() const;
    void refuse(const std::string& sentence);

    Loftra::TMBWritingInputOwnerCallbacks owner_;
    std::unique_ptr<Loftra::TMBWritingInputController> input_;
    TMBTypographyProvider inputTypography_;
    std::optional<Loftra::TMBWritingTypography> preparedTypography_;
    // The session state the prepared typography was provided for. While the session keeps it (a caret
    // move, a click, a drag) the page prepares with that typography again instead of asking the
    // provider, whose answer depends only on it until an explicit refresh (palette, document, mode).
    struct TypographyKey {
        std::shared_ptr<const Loftra::TMBVisualMap> map;
        std::shared_ptr<const Loftra::TMBParseGeneration> generation;
        std::uint64_t revision = 0;
        Loftra::TMBWritingMode mode = Loftra::TMBWritingMode::writing;

        static TypographyKey of(const Loftra::TMBLoftraSession& session);
        bool matches(const Loftra::TMBLoftraSession& session) const;
    };
    std::optional<TypographyKey> typographyKey_;
    bool refreshWhenShown_ = true;
    bool sliceScheduled_ = false;
    // The writing units the slice being laid out may lay out.
    std::optional<std::uint64_t> sliceBudget_;
    // The writing offset the presentation being prepared lays out first, instead of the caret's place.
    std::optional<std::uint64_t> placeWanted_;
    // The scroll position a place was last laid out for: when that left part of the screen blank (a window
    // taller than the items laid out around a place, or items that wait for the ones above), the slices go on.
    std::optional<int> placeLaidAt_;
    Text::AttributedString inputBacking_;
    std::optional<TableOccurrence> tableOccurrence_;
    std::optional<PointerGesture> pointerGesture_;
    QTimer pointerTimer_;
    std::optional<QPointF> pointerPosition_; // global position of the last drag, replayed by autoscroll
    int clickCount_ = 0;
    std::optional<qint64> lastPressTime_;
    QPointF lastPressPosition_;
    std::function<bool(std::uint64_t)> openLink_;
};

} // namespace TMB
