// The proposal overlay: parts of proposals made against the current Markdown become boxes anchored at the
// last writing offset they change. Previews read only the start of the replacement text (a proposal comes
// from another program and may be megabytes long): at most 12 lines of at most 300 units each. Labels are
// put together from the proposer's name as plain text, never used as a format.

#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/TMBWritingPresentation.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/platform/text/Typesetter.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <stdexcept>

namespace TMB::Loftra {

namespace {

// Selection fragments come glyph cluster by cluster; the outline draws one box per line, so a fragment
// that continues the last box on the same line joins it.
void appendOutlineRect(std::vector<TMBFlowRect>& rects, const TMBFlowRect& rect)
{
    // Half a point of slack covers rounding in fragment positions. With the last box spanning x 10
    // to 30, a fragment starting at 30.4 on the same line joins it, while one starting at 31 opens
    // a new box.
    constexpr double tolerance = 0.5;
    if (!rects.empty()) {
        TMBFlowRect& last = rects.back();
        const bool sameLine = std::abs(last.y - rect.y) < tolerance && std::abs(last.height - rect.height) < tolerance;
        // Both sides are tested, so fragments may arrive left to right or right to left. Only the
        // last box is compared, which relies on the fragments of one line coming one after
        // another.
        if (sameLine && rect.x <= last.x + last.width + tolerance && rect.x + rect.width >= last.x - tolerance) {
            const double left = std::min(last.x, rect.x);
            const double right = std::max(last.x + last.width, rect.x + rect.width);
            last.x = left;
            last.width = right - left;
            return;
        }
    }
    rects.push_back(rect);
}

using namespace detail;

constexpr double tagGap = 8;
// Floor for the text width in both the placement and the marks. The two must be computed alike,
// because markInk compares them for equality.
constexpr double minimumTextWidth = 40;
constexpr double textTop = 8;
constexpr double controlsBottom = 4;

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool wellFormedUTF8(std::string_view bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        std::size_t length = 0;
        // The smallest value that needs this many bytes. A smaller decoded value is an overlong
        // form: C0 80 decodes to 0, below 0x80, and is refused.
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            ++at;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            minimum = 0x10000;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut off by the end of the
        // data is refused and not read past.
        if (at + length > bytes.size()) {
            return false;
        }
        // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four. E2 82 AC starts with 2 and ends as 0x20AC.
        std::uint32_t value = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[at + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            value = (value << 6) | (next & 0x3F);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        at += length;
    }
    return true;
}

// The bytes of a line cut to at most `units` UTF-16 units' worth of bytes, at a character boundary.
std::string_view cutBytes(std::string_view line, std::size_t maxBytes)
{
    if (line.size() <= maxBytes) {
        return line;
    }
    // Here the line is longer than maxBytes, so line[end] is a valid read. Stepping back over
    // continuation bytes lands on the first byte of the character that would be split, and that
    // whole character is dropped.
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) {
        --end;
    }
    return line.substr(0, end);
}

// The first lines of the replacement text; reads no more than the lines it shows.
std::string previewOf(std::string_view data)
{
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    bool more = false;
    while (at < data.size()) {
        // Tested only while bytes remain, so text with exactly maxLines lines shows no closing
        // ellipsis, even when its last line ends in a line feed.
        if (lines.size() == TMBProposalPreview::maxLines) {
            more = true;
            break;
        }
        const std::size_t feed = data.find('\n', at);
        const std::size_t end = feed == std::string_view::npos ? data.size() : feed;
        lines.push_back(data.substr(at, end - at));
        at = feed == std::string_view::npos ? data.size() : feed + 1;
    }
    std::u16string preview;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        // A UTF-16 unit never takes more than three bytes; one more byte tells a cut line from a full one.
        const std::string_view bytes = cutBytes(lines[k], 3 * TMBProposalPreview::maxLineUnits + 1);
        // One malformed shown line empties the whole preview; bytes past the cut are not examined.
        // Callers treat an empty preview as a box without text.
        if (!wellFormedUTF8(bytes)) {
            return {};
        }
        std::u16string line = TMBFromUTF8(bytes);
        // Both tests are needed. With a limit of 300 units, 301 ASCII letters fit in the 901 bytes
        // and are caught by the unit count. A line of 400 three-byte characters is cut to 900
        // bytes, exactly 300 units, and only the byte comparison shows that something is missing.
        if (line.size() > TMBProposalPreview::maxLineUnits || bytes.size() < lines[k].size()) {
            std::size_t cut = std::min(line.size(), TMBProposalPreview::maxLineUnits);
            // A cut after a high surrogate would leave half a pair, so the whole character goes.
            // One letter followed by pairs has a high surrogate at index 299, and the line is then
            // cut to 299 units.
            if (cut > 0 && isHighSurrogate(line[cut - 1])) {
                --cut;
            }
            line = line.substr(0, cut) + u"\u2026";
        }
        if (k > 0) {
            preview += u'\n';
        }
        preview += line;
    }
    if (more) {
        preview += u"\n\u2026";
    }
    return TMBToUTF8(preview);
}

// Gives the local time of day as hours and minutes, such as 14:05. localtime_r fills a local
// struct, so no static buffer is shared between threads.
std::string shortTime(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    const std::size_t length = std::strftime(text, sizeof text, "%H:%M", &local);
    return std::string(text, length);
}

// colors.resolve may be empty; the default palette then answers, so callers need not test for it.
Graphics::Color systemColor(const Graphics::SystemColors& colors, Graphics::SystemColor color)
{
    return colors.resolve ? colors.resolve(color) : Graphics::defaultSystemColor(color);
}

// Gives the whole string one font and one colour. The text is converted to UTF-16 first, so
// lengths and line breaks of the result count UTF-16 units.
Text::AttributedString styled(const std::string& text, const Text::Font& font, Graphics::Color color)
{
    Text::Attributes attributes;
    attributes.font = font;
    attributes.foreground = color;
    return Text::AttributedString(TMBFromUTF8(text), attributes);
}

// Maps offsets of the overlay's text to the current writing text around the one stretch that changed.
class OffsetShift {
public:
    OffsetShift(std::u16string_view before, std::u16string_view after)
        : oldLength_(before.size()), newLength_(after.size())
    {
        prefix_ = commonPrefix(before, after);
        // A full common prefix alone is not enough: when text was only appended, the prefix also
        // covers all of the old text, so the lengths must match too.
        equal_ = prefix_ == before.size() && before.size() == after.size();
        if (equal_) {
            return;
        }
        suffix_ = commonSuffix(before, after, prefix_);
    }

    // The two differ only for offsets inside the changed stretch: begin falls to its start and end
    // to its finish in the new text, so a range that touches the change grows to cover all of the
    // replacement.
    std::uint64_t begin(std::uint64_t offset) const { return map(offset, prefix_); }
    std::uint64_t end(std::uint64_t offset) const { return map(offset, newLength_ - suffix_); }

private:
    // Take "abcdef" becoming "aXf": prefix 1, suffix 1, lengths 6 and 3. Offset 1 stays 1. Offset
    // 3 lies in the change and becomes 1 as a begin or 2 as an end. Offset 5 is in the common
    // suffix and becomes 5 + 3 - 6 = 2.
    std::uint64_t map(std::uint64_t offset, std::uint64_t insideChange) const
    {
        if (equal_) {
            return std::min(offset, newLength_);
        }
        if (offset <= prefix_) {
            return std::min(offset, newLength_);
        }
        if (offset < oldLength_ - suffix_) {
            return insideChange;
        }
        // The new length is added before the old one is subtracted, since the values are unsigned
        // and the difference of the lengths alone could wrap when the text got shorter.
        return offset + newLength_ - oldLength_;
    }

    std::uint64_t oldLength_;
    std::uint64_t newLength_;
    bool equal_ = false;
    // Lengths of the unchanged text at each end. The suffix is left at 0 when the texts are equal,
    // and map then never reads it.
    std::uint64_t prefix_ = 0;
    std::uint64_t suffix_ = 0;
};

// Everything the drawing draws for a proposal mark: the box with its border, the outline of the changed
// text, the preview, the label and the tag; nothing when the preview was wrapped at another width or an
// extent is not finite.
std::optional<TMBFlowRect> markInk(const TMBProposalMark& mark, const TMBProposalPlacement::Part& part,
                                   double textWidth)
{
    // previewInk was measured from lines wrapped at previewWidth. At another width the breaks may
    // fall elsewhere, so those extents would not describe what is drawn.
    if (part.previewText.length() > 0 && part.previewWidth != textWidth) {
        return std::nullopt;
    }
    constexpr double stroke = 1; // the border and the outline reach half a point beyond their paths
    auto rectOf = [](const TMBFlowRect& rect, double reach) {
        return Graphics::Rect{rect.x - reach, rect.y - reach, rect.width + 2 * reach, rect.height + 2 * reach};
    };
    Graphics::Rect ink = rectOf(mark.box, stroke);
    for (const auto& rect : mark.rects) {
        ink = ink.united(rectOf(rect, stroke));
    }
    // The stored inks are relative to the corner of their own area, so they are moved by the
    // position of the text and the controls in this mark.
    ink = ink.united(part.previewInk.offsetBy(mark.textRect.x, mark.textRect.y));
    ink = ink.united(part.labelInk.offsetBy(mark.controlsRect.x, mark.controlsRect.y));
    if (mark.tag.marker.length() > 0) {
        // A tag with text but no known ink makes the total unknown. Leaving it out would report an
        // extent that is too small.
        if (!mark.tag.ink) {
            return std::nullopt;
        }
        ink = ink.united(rectOf(*mark.tag.ink, 0));
    }
    if (!finiteRect(ink)) {
        return std::nullopt;
    }
    return TMBFlowRect{ink.x, ink.y, ink.width, ink.height};
}

} // namespace

namespace detail {

// Breaks the text into lines no wider than the typesetter allows and stacks them from 0, each top
// being the sum of the heights above it. Empty text gives no lines. The test is written as !(width
// > 0) so that NaN is refused along with zero and negative widths.
std::vector<WrappedLine> wrapText(const Text::AttributedString& text, double width)
{
    std::vector<WrappedLine> lines;
    if (text.length() == 0 || !(width > 0)) {
        return lines;
    }
    const Text::Typesetter typesetter(text);
    std::size_t start = 0;
    double top = 0;
    while (start < text.length()) {
        // At least one unit is taken per pass. A suggestion of 0, for a width too small for a
        // single glyph, would otherwise keep the loop from ever ending.
        const std::size_t count = std::max<std::size_t>(typesetter.suggestLineBreak(start, width), 1);
        auto line = std::make_shared<const Text::Line>(typesetter.createLine({start, start + count}));
        const double height = line->ascent() + line->descent() + std::max(line->leading(), 0.0);
        lines.push_back({line, top, height});
        top += height;
        start += count;
    }
    return lines;
}

} // namespace detail

// Filters the proposals down to parts that can be shown, turns their source offsets into offsets
// of the writing text, and orders them by anchor. Returns null when nothing is left. The anchors
// map, if given, is read and updated: pending parts record their location there, and the same part
// finds it again once it is conflicted.
std::shared_ptr<const TMBProposalOverlay> TMBMakeProposalOverlay(const TMBLoftraSession& session,
                                                                 const std::vector<TMBOverlayProposal>& proposals,
                                                                 TMBProposalAnchors* anchors)
{
    const auto& map = session.visualMap();
    auto overlay = std::make_shared<TMBProposalOverlay>();
    // Kept because the ranges and anchors below are offsets into this text.
    // TMBPlaceProposalOverlay compares it with the current writing to move them.
    overlay->text = map->text->shared();
    const std::u16string_view source = sessionSource(session);
    const std::uint64_t sourceLength = source.size();
    std::optional<std::string> sourceBytes;
    struct Sorted {
        std::uint64_t key;
        TMBProposalOverlayPart part;
    };
    std::vector<Sorted> parts;
    for (const auto& proposal : proposals) {
        // The source is encoded once, at the first proposal, and not at all when there are none.
        if (!sourceBytes) {
            sourceBytes = TMBToUTF8(source);
        }
        if (proposal.baseData != *sourceBytes) {
            continue; // made against another version of the text
        }
        const std::string name = proposal.sourceName.empty() ? "Assistant" : proposal.sourceName;
        const std::string time = shortTime(proposal.receivedAt);
        std::string label;
        std::string tag;
        if (proposal.sourceKind == TMBProposalSource::fileOnDisk) {
            label = "Changed on disk \u00B7 " + time;
            tag = "Disk";
        } else {
            label = "Proposed by " + name + " \u00B7 " + time;
            tag = "AI";
        }
        for (const auto& part : proposal.parts) {
            if (part.state != TMBPartState::pending && part.state != TMBPartState::conflicted) {
                continue;
            }
            // Proposal and part index together, since parts of one proposal share its uuid.
            const std::string key = proposal.uuid + ":" + std::to_string(part.index);
            TMBProposalOverlayPart shown{.proposalUUID = proposal.uuid,
                                         .partIndex = part.index,
                                         .outdated = part.state == TMBPartState::conflicted,
                                         .preview = previewOf(part.data),
                                         .sourceName = name,
                                         .label = part.state == TMBPartState::conflicted ? label + " \u00B7 Outdated"
                                                                                         : label,
                                         .tag = tag};
            const std::uint64_t location = part.range.location;
            // A conflicted part no longer has a stretch to outline, so it gets an empty range. Its
            // anchor is the location remembered from when it was pending, or its own location if
            // none was stored.
            if (part.state == TMBPartState::conflicted) {
                std::uint64_t anchor = location;
                if (anchors) {
                    if (const auto remembered = anchors->find(key); remembered != anchors->end()) {
                        anchor = remembered->second;
                    }
                }
                if (anchor == TMBOverlayLocationNotFound) {
                    continue;
                }
                // The source may have become shorter since the location was remembered, so the
                // offset is held to its end before it is mapped.
                const std::uint64_t w = map->visualOffset(std::min(anchor, sourceLength));
                shown.range = {w, w};
                shown.anchor = w;
            } else {
                // The length is compared with what remains after the location, because location +
                // length could overflow. With a source of 10, location 8 and length 5, only 2
                // units remain and the part is skipped. The location test must come first or the
                // subtraction would wrap.
                if (location == TMBOverlayLocationNotFound || location > sourceLength ||
                    part.range.length > sourceLength - location) {
                    continue;
                }
                if (anchors) {
                    (*anchors)[key] = location;
                }
                const std::uint64_t b = map->visualOffset(location);
                const std::uint64_t e = map->visualOffset(location + part.range.length);
                shown.range = {b, std::max(b, e)};
                // The anchor is the last writing unit the part covers: a range of 4 to 9 anchors
                // at 8. An insertion, or a source stretch with no extent in the writing, anchors
                // at the unit before it. At offset 0 there is none, so the anchor stays unset and
                // the box goes above the first item.
                if (b < e) {
                    shown.anchor = e - 1;
                } else if (b > 0) {
                    shown.anchor = b - 1;
                }
                // No writing to outline and no text to preview, so a box would have nothing to
                // show.
                if (shown.range.begin == shown.range.end && shown.preview.empty()) {
                    continue;
                }
            }
            // Shifted by one so that 0 is free for parts without an anchor. These come first,
            // ahead of a part anchored at offset 0, whose key is 1.
            const std::uint64_t sortKey = shown.anchor ? *shown.anchor + 1 : 0;
            parts.push_back({sortKey, std::move(shown)});
        }
    }
    if (parts.empty()) {
        return nullptr;
    }
    // Stable, so parts with the same anchor keep the order of their proposals and parts.
    // TMBPrepareProposalMarks stacks the boxes in this order.
    std::stable_sort(parts.begin(), parts.end(), [](const Sorted& a, const Sorted& b) { return a.key < b.key; });
    overlay->parts.reserve(parts.size());
    for (auto& sorted : parts) {
        overlay->parts.push_back(std::move(sorted.part));
    }
    return overlay;
}

// Measures each part for the given width and lists the vertical space its box needs, before any
// position is known. TMBPrepareProposalMarks later turns the result into positioned marks. In
// focus mode, or without parts, the placement is empty and that step draws nothing.
TMBProposalPlacement TMBPlaceProposalOverlay(const TMBProposalOverlay* overlay, const TMBLoftraSession& session,
                                             const TMBWritingTypography& typography, double width, double gap,
                                             const Graphics::SystemColors& colors)
{
    TMBProposalPlacement placement;
    if (!overlay || overlay->parts.empty() || !overlay->text || sessionMode(session) == TMBWritingMode::focus) {
        return placement;
    }
    const std::u16string_view writing = sessionMap(session).text->view();
    // The writing may have changed since the overlay was made, so each offset goes through this
    // shift and the overlay itself stays untouched.
    const OffsetShift shift(*overlay->text, writing);
    std::optional<Text::Font> font;
    if (typography.defaultSnapshot) {
        font = typography.defaultSnapshot->defaultAttributes.font;
    }
    placement.font = font ? *font : TMBWritingBodyFont(sessionMode(session));
    const Text::Font labelFont = Text::Font::system(TMBProposalBox::labelSize);
    const double textWidth = std::max(width - 2 * TMBProposalBox::textInset, minimumTextWidth);
    for (const auto& part : overlay->parts) {
        TMBProposalPlacement::Part placed;
        static_cast<TMBProposalOverlayPart&>(placed) = part;
        const std::uint64_t begin = shift.begin(part.range.begin);
        placed.range = {begin, std::max(begin, shift.end(part.range.end))};
        if (part.anchor) {
            placed.anchor = shift.begin(*part.anchor);
        }
        const Graphics::Color color = systemColor(colors, part.outdated ? Graphics::SystemColor::tertiaryLabel
                                                                        : Graphics::SystemColor::secondaryLabel);
        if (!part.preview.empty()) {
            placed.previewText = styled(part.preview, *placement.font, color);
            double height = 0;
            for (const auto& line : wrapText(placed.previewText, textWidth)) {
                height = line.top + line.height;
                // Each line is measured at its baseline, which is its top plus its ascent, with
                // the text area's corner as the origin.
                placed.previewInk = placed.previewInk.united(drawnInk(*line.line, {0, line.top + line.line->ascent()}));
            }
            // Rounded up to whole points so the last line is not cut short. The value before
            // rounding is the bottom of the last line.
            placed.textHeight = std::ceil(height);
            placed.previewWidth = textWidth;
        }
        placed.labelText = styled(part.label, labelFont, color);
        if (placed.labelText.length() > 0) {
            const Text::Line label = Text::makeLine(placed.labelText);
            const double labelHeight = label.ascent() + label.descent();
            // Centres the label in the controls row. If the row were 24 high, with ascent 10 and
            // descent 4, the baseline would be at (24 - 14) / 2 + 10 = 15.
            placed.labelInk = drawnInk(label, {0, (TMBProposalBox::controlsHeight - labelHeight) / 2 + label.ascent()});
        }
        placed.height = placed.textHeight > 0 ? placed.textHeight + TMBProposalBox::heightAroundText
                                              : TMBProposalBox::heightWithoutText;
        // One entry per part, holding the box and one gap. The unanchored entries use offset 0
        // merely as a filler; the anchored flag tells them from a box that belongs to offset 0.
        placement.trailingSpaces.push_back({.offset = placed.anchor.value_or(0),
                                            .anchored = placed.anchor.has_value(),
                                            .height = gap + placed.height});
        placement.parts.push_back(std::move(placed));
    }
    return placement;
}

// Positions the boxes against a laid-out frame. It expects a frame whose layout already left room
// for placement.trailingSpaces, with the same gap, since it subtracts and stacks those same
// heights. A part whose item cannot be found or has no position gets no mark.
void TMBPrepareProposalMarks(TMBWritingPresentation& presentation, const TMBLoftraSession& session,
                             const TMBProposalPlacement& placement, double originX, double gap,
                             const Graphics::SystemColors& colors)
{
    // Cleared before the early returns, so that marks from an earlier pass do not outlive their
    // overlay.
    presentation.proposalMarks.clear();
    const TMBFlowLayoutFrame& frame = presentation.frame;
    if (placement.parts.empty() || frame.items.empty() || !placement.font) {
        return;
    }
    // Room taken above the first item by the unanchored boxes. The first item's origin already
    // lies below it, so the boxes start that far up.
    double topSpace = 0;
    for (const auto& space : placement.trailingSpaces) {
        if (!space.anchored) {
            topSpace += space.height;
        }
    }
    const Text::Font tagFont = TMBWritingFont(*placement.font, TMBFace::footnoteReference, 0);
    auto measure = [&](const std::u16string& text) {
        Text::Attributes attributes;
        attributes.font = tagFont;
        return Text::makeLine(Text::AttributedString(text, attributes));
    };
    const double spaceWidth = measure(u" ").width();
    // Height already taken by boxes under each item. With gap 10, an item ending at 120 and two
    // boxes 50 high, the first starts at 130, the entry becomes 60, and the second starts at 190.
    std::vector<double> used(frame.items.size(), 0);
    double unanchoredRun = 0;
    // The same formula as textWidth in TMBPlaceProposalOverlay. When frame.width equals the width
    // used there, the values match exactly and markInk accepts the measured preview.
    const double boxWidth = std::max(frame.width - 2 * TMBProposalBox::textInset, minimumTextWidth);
    for (const auto& part : placement.parts) {
        double top = 0;
        if (part.anchor) {
            // Finds the last item that begins at or before the anchor, which needs the items
            // sorted by projected.begin. For items beginning at 0, 10 and 25, anchor 10 yields
            // index 2, and one less is the item at 10.
            const auto after = std::upper_bound(frame.items.begin(), frame.items.end(), *part.anchor,
                                                [](std::uint64_t value, const TMBPlacedFlowItem& placed) {
                                                    return value < placed.item->projected.begin;
                                                });
            // The anchor lies before the first item, so stepping back one would leave the array.
            if (after == frame.items.begin()) {
                continue;
            }
            const std::size_t i = static_cast<std::size_t>(after - frame.items.begin()) - 1;
            const TMBPlacedFlowItem& item = frame.items[i];
            if (!item.origin || !item.height) {
                continue;
            }
            top = gap + item.origin->y + *item.height + (item.codeInset ? TMBCodeInset::top : 0) + used[i];
            used[i] += gap + part.height;
        } else {
            const TMBPlacedFlowItem& first = frame.items.front();
            if (!first.origin) {
                continue;
            }
            // With gap 10 and unanchored boxes of 50 and 30, topSpace is 100. If the first item is
            // at 100 and has no code inset, the boxes start at 0 and 60, and the second ends at
            // 90, one gap above the item.
            top = first.origin->y - (first.codeInset ? TMBCodeInset::top : 0) - topSpace + unanchoredRun;
            unanchoredRun += gap + part.height;
        }
        TMBProposalMark mark{
            .proposalUUID = part.proposalUUID,
            .partIndex = part.partIndex,
            .outdated = part.outdated,
            .box = {originX, top, frame.width, part.height},
            .textRect = {originX + TMBProposalBox::textInset, top + textTop, boxWidth, part.textHeight},
            .controlsRect = {originX + TMBProposalBox::textInset,
                             top + part.height - TMBProposalBox::controlsHeight - controlsBottom, boxWidth,
                             TMBProposalBox::controlsHeight},
            .previewText = part.previewText,
            .labelText = part.labelText,
            .sourceName = part.sourceName};
        // Outdated parts have an empty range and are left out as well. The end is checked against
        // the frame's own text, because the frame may have been laid out from other text than the
        // placement.
        if (!part.outdated && part.range.begin < part.range.end &&
            part.range.end <= frame.basis->visual.size()) {
            try {
                TMBSelectionSet outline;
                outline.spans.push_back(part.range);
                outline.active = {part.range.begin, part.range.end};
                for (const auto& fragment : TMBFlowFragments(frame, session, outline).content) {
                    if (fragment.rect.width > 0 && fragment.rect.height > 0) {
                        appendOutlineRect(mark.rects, fragment.rect);
                    }
                }
            } catch (const std::exception&) {
                mark.rects.clear();
            }
        }
        const std::u16string tagText = TMBFromUTF8(part.tag);
        const Text::Line tagLine = measure(tagText);
        const double width = tagLine.width();
        const double ascent = tagLine.ascent();
        const double descent = tagLine.descent();
        // The tag sits tagGap left of the box, but not left of 0 when the margin is narrow.
        const double x = std::max(originX - width - tagGap, 0.0);
        // Without an outline the tag lines up with the top of the box's text. The height equals
        // the tag's own, so the centring below adds nothing.
        const TMBFlowRect line =
            mark.rects.empty() ? TMBFlowRect{0, top + textTop, 0, ascent + descent} : mark.rects.front();
        // The tag is drawn only if a space still fits between it and the box. With a tag 20 wide
        // and a space of 4, x is 0 for an origin of 24 and the tag just fits; at 23 it is left
        // out.
        if (originX >= spaceWidth + width + x) {
            Text::Attributes attributes;
            attributes.font = tagFont;
            attributes.foreground = systemColor(colors, part.outdated ? Graphics::SystemColor::tertiaryLabel
                                                                      : Graphics::SystemColor::controlAccent);
            mark.tag = {.marker = Text::AttributedString(tagText, attributes),
                        .x = x,
                        .y = line.y + std::max((line.height - ascent - descent) / 2, 0.0),
                        .width = width,
                        .height = ascent + descent,
                        .ascent = ascent,
                        .task = false};
            const Graphics::Rect tagInk = drawnInk(tagLine, {x, mark.tag.y + ascent});
            // Without ink the field stays unset, and markInk then gives no extent for the whole
            // mark.
            if (!tagInk.isNull()) {
                mark.tag.ink = TMBFlowRect{tagInk.x, tagInk.y, tagInk.width, tagInk.height};
            }
        }
        // Must come after the outline and the tag are filled in, as their extents are part of the
        // result.
        mark.ink = markInk(mark, part, boxWidth);
        presentation.proposalMarks.push_back(std::move(mark));
    }
}

} // namespace TMB::Loftra
