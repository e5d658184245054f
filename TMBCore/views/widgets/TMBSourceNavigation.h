#pragma once
// Caret movement of the Markdown source pane. The pane's selection is an engine selection (several
// ranges, an affinity, a remembered horizontal position and a vertical goal) that a plain Qt text cursor
// cannot hold, so the pane's move keys run here instead: one table maps each move command to a direction
// and a destination, states are validated on the way in and out, destinations come from the pane's own
// text layout (grapheme, word and visual-order moves of QTextLayout, line geometry of its lines), and two
// rules of our own hold: a caret at the start of the text with upstream affinity moves vertically as
// downstream, and extending word by word in left-to-right text stops at the anchor instead of jumping it.
//
// All offsets are UTF-16 units of the pane's text (one unit per line break). Rectangles are in line
// space: x in pixels of the layout, y the visual line's number, height one line.

#include "TMBCore/session/TMBSelection.h"

#include <QRectF>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QTextDocument;

namespace TMB {

struct TMBNavigationState {
    std::vector<Loftra::TMBSlice> spans; // ordered; an empty span is a caret
    std::int32_t affinity = 1;           // 0 upstream, 1 downstream
    std::int32_t granularity = 0;        // 0 character, 1 word, 2 paragraph, 3 line, 4 sentence
    bool logical = true;
    std::optional<std::uint64_t> secondary;
    double anchorPositionOffset = 0.0; // the x that vertical moves aim at

    friend bool operator==(const TMBNavigationState&, const TMBNavigationState&) = default;
};

// Refuses a state the navigation cannot work on (std::invalid_argument with a fixed sentence).
void TMBValidateNavigationState(const TMBNavigationState& state, std::u16string_view text);

class TMBSourceNavigation {
public:
    // A snapshot of the pane's text over its live document layout; renewed after every text change.
    explicit TMBSourceNavigation(const QTextDocument& document);

    // The state after a move command ("moveLeft:", "moveWordForwardAndModifySelection:", ...); nothing
    // for a command outside the move table. Throws for an invalid state.
    std::optional<TMBNavigationState> navigate(std::string_view command, const TMBNavigationState& state) const;
    // The rectangle of the selection's active caret; nothing when none can be found.
    std::optional<QRectF> activeCaretRect(const TMBNavigationState& state) const;
    std::optional<QRectF> caretRectForBoundary(Loftra::TMBNavigationBoundary boundary) const;
    // The glyph edge under the active caret, which keeps the horizontal position over vertical moves.
    std::optional<Loftra::TMBNavigationBoundary> captureVerticalGoal(const TMBNavigationState& state) const;

    const std::u16string& text() const { return text_; }

private:
    enum class Direction { forward, backward, right, left, up, down };
    enum class Destination { character, word, line, paragraph, document };
    struct Position {
        std::uint64_t offset;
        bool upstream; // shown at the end of the line before when it starts a wrapped line
    };

    std::uint64_t moved(std::uint64_t from, bool upstream, Direction direction, Destination destination,
                        double goalX, bool& upstreamOut) const;
    std::uint64_t characterMove(std::uint64_t from, Direction direction) const;
    std::uint64_t wordMove(std::uint64_t from, bool forward) const;
    std::uint64_t verticalMove(std::uint64_t from, bool upstream, bool down, double goalX, bool& upstreamOut) const;
    bool rightToLeftAt(std::uint64_t offset) const;
    std::optional<QRectF> caretRect(std::uint64_t offset, bool upstream) const;

    const QTextDocument* document_;
    std::u16string text_;
};

} // namespace TMB
