// The chapter pages of the PDF, set from the session's writing text with the text layer: one
// paragraph of attributed text per writing block, in the publish typography, broken into lines at
// the printable width, laid out as one long page and cut into pages by the print-band loop, so that
// no line, picture or formula is cut. Each page is recorded, not drawn, so the assembly can replay it
// under its running head and footer.

#include "TMBCore/publish/ChapterPagination.h"

#include "TMBCore/formula/TMBFormulaPresentation.h"
#include "TMBCore/platform/text/TMBText.h"
#include "TMBCore/publish/PrintBands.h"
#include "TMBCore/publish/PublishFiles.h"
#include "TMBCore/publish/PublishImages.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <variant>

namespace TMB::Loftra {

namespace {

constexpr const char* typographyRefusal = "Publish typography is outside supported bounds";
constexpr double placeholderWidth = 120;
constexpr double placeholderHeight = 40;

struct Placeholder {};
using PageObject = std::variant<Graphics::Image, std::shared_ptr<const Formula::TMBFormulaPresentation>, Placeholder>;

struct PlacedObject {
    PageObject object;
    double width = 0;
    double height = 0;
};

// The chapter laid out as one long page, y = 0 at the top of the printable area, with every drawing
// kept beside its print band. Pagination then cuts the long page with the band loop, so no band is
// cut, and draws each item on the page where its band begins.
class PreparedFlow {
public:
    explicit PreparedFlow(const TMBPrintPage& page) : page_(page) {}

    // The top of the next line of this height.
    double placeLine(double height)
    {
        const double top = y_;
        y_ += height;
        return top;
    }
    void advance(double height) { y_ += height; }
    // A drawing in page x and flow y, covering `band`.
    void add(TMBPrintBand band, std::function<void(cairo_t*)> drawing) { items_.push_back({band, std::move(drawing)}); }

    std::vector<TMBRecordedPage> paginate() const
    {
        const double printable = page_.height - 2 * page_.margin;
        std::vector<TMBPrintBand> bands;
        bands.reserve(items_.size());
        double length = 0;
        for (const Item& item : items_) {
            bands.push_back(item.band);
            length = std::max(length, item.band.y + item.band.height);
        }
        // Half a point of leeway keeps rounding in line heights from refusing a page that fits.
        if (!TMBPrintBandsFit(bands, TMBPrintAxis::vertical, printable + 0.5)) {
            throw std::invalid_argument(
                "An indivisible native line or asset band exceeds the printable page. Use a larger paper size.");
        }
        std::vector<TMBRecordedPage> pages;
        auto item = items_.begin();
        for (const TMBPrintSlice& slice : TMBPrintSlices(bands, TMBPrintAxis::vertical, length, printable)) {
            const cairo_rectangle_t extents{0, 0, page_.width, page_.height};
            TMBRecordedPage surface(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents),
                                    Graphics::CairoReleaser{});
            const Graphics::CairoContextHandle context(cairo_create(surface.get()));
            // Items come in flow order; each belongs to the page its band begins on.
            for (; item != items_.end() && (item->band.y < slice.end || slice.end >= length); ++item) {
                Graphics::CairoStateGuard state(context.get());
                cairo_translate(context.get(), 0, page_.margin - slice.begin);
                item->draw(context.get());
            }
            pages.push_back(std::move(surface));
        }
        return pages;
    }

private:
    struct Item {
        TMBPrintBand band;
        std::function<void(cairo_t*)> draw;
    };

    TMBPrintPage page_;
    std::vector<Item> items_;
    double y_ = 0;
};

class ChapterSetter {
public:
    ChapterSetter(const TMBLoftraSession& session, const TMBPublishTypography& typography, const TMBPrintPage& page)
        : session_(session), typography_(typography), page_(page), flow_(page)
    {
    }

    std::vector<TMBRecordedPage> run()
    {
        frameContainers();
        const TMBVisualMap& map = *session_.visualMap();
        std::vector<PendingCell> table;
        for (const TMBVisualBlock& block : map.blocks) {
            // A table's own block spans all its cells' text; the table is set from its cells.
            if (block.kind == TMBBlockKind::table || block.kind == TMBBlockKind::tableRow)
                continue;
            const BlockFrame frame = frameOf(block);
            if (!table.empty() && frame.table != table.front().frame.table) {
                setTable(map, table);
                table.clear();
            }
            if (frame.table)
                table.push_back({&block, frame});
            else
                setBlock(map, block);
        }
        if (!table.empty())
            setTable(map, table);
        return flow_.paginate();
    }

private:
    // Where a leaf block stands among its lists and quotes: its indent, the quote bars beside it and
    // the list mark before its first line.
    struct BlockFrame {
        double indent = 0;
        std::vector<double> quoteBars;
        std::u16string marker;
        // For a table cell: its table (by source start), row and column.
        std::optional<std::uint64_t> table;
        std::size_t row = 0;
        std::size_t column = 0;
    };

    // A table cell's block, waiting until its whole table is known.
    struct PendingCell {
        const TMBVisualBlock* block = nullptr;
        BlockFrame frame;
    };

    // Walks the parse tree once with an explicit stack and records the frame of every leaf block
    // under its source start.
    void frameContainers()
    {
        const double step = typography_.bodySize * 1.5;
        struct Pending {
            const TMBBlock* block;
            BlockFrame frame;
        };
        std::vector<Pending> stack{{&session_.parseResult()->root, {}}};
        while (!stack.empty()) {
            Pending pending = std::move(stack.back());
            stack.pop_back();
            const TMBBlock& block = *pending.block;
            const auto children = [&](auto&& frameOf) {
                for (std::size_t index = block.children.size(); index-- > 0;) {
                    stack.push_back({&block.children[index], frameOf(index)});
                }
            };
            switch (block.kind) {
            case TMBBlockKind::list:
                children([&](std::size_t index) {
                    BlockFrame frame = pending.frame;
                    frame.indent += step;
                    const TMBBlock& item = block.children[index];
                    frame.marker = item.task       ? (item.checked ? u"\u2611" : u"\u2610")
                                   : block.ordered ? TMBFromUTF8(std::to_string(block.startNumber + int(index)) + ".")
                                                   : u"\u2022";
                    return frame;
                });
                break;
            case TMBBlockKind::listItem:
                children([&](std::size_t index) {
                    BlockFrame frame = pending.frame;
                    if (index > 0)
                        frame.marker.clear();
                    return frame;
                });
                break;
            case TMBBlockKind::blockQuote:
                children([&](std::size_t) {
                    BlockFrame frame = pending.frame;
                    frame.quoteBars.push_back(frame.indent);
                    frame.indent += step;
                    frame.marker.clear();
                    return frame;
                });
                break;
            case TMBBlockKind::table:
                children([&](std::size_t index) {
                    BlockFrame frame = pending.frame;
                    frame.table = block.source.begin;
                    frame.row = index;
                    return frame;
                });
                frames_[block.source.begin] = pending.frame;
                break;
            case TMBBlockKind::tableRow:
                children([&](std::size_t index) {
                    BlockFrame frame = pending.frame;
                    frame.column = index;
                    return frame;
                });
                frames_[block.source.begin] = pending.frame;
                break;
            case TMBBlockKind::document:
            case TMBBlockKind::footnoteDefinition:
                children([&](std::size_t) { return pending.frame; });
                frames_[block.source.begin] = pending.frame;
                break;
            default:
                frames_[block.source.begin] = pending.frame;
                break;
            }
        }
    }

    Text::Font font(std::uint32_t faces, std::int32_t level)
    {
        const std::uint32_t key = (faces & (TMBFace::emphasis | TMBFace::strong | TMBFace::code |
                                            TMBFace::footnoteReference | TMBFace::footnoteDefinition)) |
                                  (std::uint32_t(std::clamp(level, 0, 6)) << 16);
        const auto cached = fonts_.find(key);
        if (cached != fonts_.end())
            return cached->second;
        const double body = typography_.bodySize;
        Text::Font chosen = Text::Font::monospacedSystem(body * 0.9);
        if (!(faces & TMBFace::code)) {
            double size = body;
            if (faces & TMBFace::footnoteReference) {
                size = body * 0.72;
            } else if ((faces & TMBFace::footnoteDefinition) && level < 1) {
                size = body * 0.87;
            } else if (level >= 1) {
                size = body * ((typography_.headingScale - 1) * (7 - std::min(level, 6)) / 6 + 1);
            }
            const auto weight = level >= 1 ? Text::FontWeight::semibold : Text::FontWeight::regular;
            chosen = typography_.serif ? Text::Font::named("serif", size, weight) : Text::Font::system(size, weight);
        }
        if (faces & TMBFace::strong)
            chosen = chosen.bold();
        if (faces & TMBFace::emphasis)
            chosen = chosen.italic();
        fonts_.emplace(key, chosen);
        return chosen;
    }

    Graphics::Color colour(std::uint32_t faces, std::int32_t level) const
    {
        if (level >= 1 || (faces & (TMBFace::link | TMBFace::footnoteReference)))
            return typography_.accent;
        if (faces & TMBFace::footnoteDefinition)
            return {0.38, 0.38, 0.38, 1};
        return {0, 0, 0, 1};
    }

    std::optional<PlacedObject> pictureAt(const TMBImageAsset& image)
    {
        const double maximumWidth = page_.width - 2 * page_.margin;
        const double maximumHeight = page_.height - 2 * page_.margin;
        std::optional<Graphics::Image> picture;
        const std::u16string& destination = image.destination;
        constexpr std::u16string_view fileScheme = u"file://";
        if (!page_.imageFolder.empty() && destination.starts_with(fileScheme)) {
            const std::filesystem::path file = percentDecoded(TMBToUTF8(destination.substr(fileScheme.size())));
            const std::string folder = page_.imageFolder.string() + "/";
            if (file.string().rfind(folder, 0) == 0 && file.lexically_normal() == file) {
                if (const auto bytes = TMBReadFileBytes(file))
                    picture = TMBDecodeImage(*bytes);
            }
        }
        if (!picture)
            return PlacedObject{Placeholder{}, placeholderWidth, placeholderHeight};
        const double scale = std::min({1.0, maximumWidth / picture->width(), maximumHeight / picture->height()});
        return PlacedObject{*picture, picture->width() * scale, picture->height() * scale};
    }

    static std::string percentDecoded(const std::string& text)
    {
        std::string decoded;
        for (std::size_t index = 0; index < text.size(); ++index) {
            if (text[index] == '%' && index + 2 < text.size() &&
                std::isxdigit(static_cast<unsigned char>(text[index + 1])) &&
                std::isxdigit(static_cast<unsigned char>(text[index + 2]))) {
                decoded += char(std::stoi(text.substr(index + 1, 2), nullptr, 16));
                index += 2;
            } else {
                decoded += text[index];
            }
        }
        return decoded;
    }

    struct StyledText {
        Text::Attributes plain;
        Text::AttributedString text;
        std::map<std::size_t, PlacedObject> objects;
    };

    // The block's writing text between `begin` and `end` in the publish typography, with its pictures
    // and formulas as run delegates.
    StyledText styledText(const TMBVisualMap& map, const TMBVisualBlock& block, std::size_t begin, std::size_t end)
    {
        const double body = typography_.bodySize;
        Text::Attributes plain;
        plain.font = font(0, block.level);
        plain.foreground = colour(0, block.level);
        Text::AttributedString text(std::u16string(map.text.substr(begin, end - begin)), plain);
        std::map<std::size_t, PlacedObject> objects;
        for (const TMBVisualRun& run : map.runs) {
            if (run.visual.end <= begin || run.visual.begin >= end)
                continue;
            const Text::TextRange range{std::size_t(std::max<std::uint64_t>(run.visual.begin, begin)) - begin,
                                        std::size_t(std::min<std::uint64_t>(run.visual.end, end)) - begin};
            Text::Attributes attributes;
            attributes.font = font(run.faces, run.level);
            attributes.foreground = colour(run.faces, run.level);
            if (run.faces & TMBFace::footnoteReference)
                attributes.baselineOffset = body * 0.33;
            std::optional<PlacedObject> object;
            if (run.image) {
                object = pictureAt(*run.image);
            } else if (run.formula) {
                std::string refusal;
                auto presentation = Formula::TMBFormulaPresentation::presentationWithBody(
                    run.formula->body, {}, 0, *attributes.font, *attributes.foreground, &refusal);
                if (presentation) {
                    const auto size = presentation->image().size();
                    object = PlacedObject{presentation, size.width, size.height};
                }
            }
            if (object && range.length() == 1) {
                const double descent =
                    std::holds_alternative<std::shared_ptr<const Formula::TMBFormulaPresentation>>(object->object)
                        ? std::get<1>(object->object)->baselineFromBottom()
                        : 0;
                attributes.runDelegate = std::make_shared<const Text::RunDelegate>(
                    Text::RunDelegate{object->width, object->height - descent, descent});
                objects.emplace(range.begin, *object);
            }
            text.setAttributes(range, attributes);
        }

        return {plain, std::move(text), std::move(objects)};
    }

    BlockFrame frameOf(const TMBVisualBlock& block) const
    {
        const auto framed = frames_.find(block.source.begin);
        return framed == frames_.end() ? BlockFrame{} : framed->second;
    }

    // A table as a grid: equal columns across the printable width (after the table's indent), each
    // cell's text broken at its column, one band per row so a row never splits, the header row shaded.
    void setTable(const TMBVisualMap& map, const std::vector<PendingCell>& cells)
    {
        constexpr double padding = 6;
        std::size_t columns = 1;
        std::size_t rows = 1;
        for (const PendingCell& cell : cells) {
            columns = std::max(columns, cell.frame.column + 1);
            rows = std::max(rows, cell.frame.row + 1);
        }
        const BlockFrame& first = cells.front().frame;
        const double left = page_.margin + std::min(first.indent, (page_.width - 2 * page_.margin) / 2);
        const double columnWidth = (page_.width - page_.margin - left) / double(columns);
        struct SetCell {
            std::size_t column = 0;
            std::vector<Text::Line> lines;
            std::shared_ptr<const std::map<std::size_t, PlacedObject>> objects;
        };
        for (std::size_t row = 0; row < rows; ++row) {
            std::vector<SetCell> set;
            double contentHeight = 0;
            for (const PendingCell& cell : cells) {
                if (cell.frame.row != row)
                    continue;
                const TMBVisualBlock& block = *cell.block;
                const std::size_t begin = block.visual.begin;
                std::size_t end = std::min<std::size_t>(block.visual.end, map.text.size());
                while (end > begin && map.text[end - 1] == u'\n')
                    --end;
                SetCell placed{.column = cell.frame.column, .lines = {}, .objects = {}};
                double height = 0;
                if (end > begin) {
                    StyledText styled = styledText(map, block, begin, end);
                    Text::Typesetter setter(styled.text);
                    const double width = std::max(1.0, columnWidth - 2 * padding);
                    for (std::size_t start = 0; start < styled.text.length();) {
                        const std::size_t count = std::max<std::size_t>(1, setter.suggestLineBreak(start, width));
                        placed.lines.push_back(setter.createLine({start, start + count}));
                        height += placed.lines.back().ascent() + placed.lines.back().descent() +
                                  placed.lines.back().leading();
                        start += count;
                    }
                    placed.objects =
                        std::make_shared<const std::map<std::size_t, PlacedObject>>(std::move(styled.objects));
                }
                contentHeight = std::max(contentHeight, height);
                set.push_back(std::move(placed));
            }
            if (contentHeight == 0)
                contentHeight = typography_.bodySize;
            const double rowHeight = contentHeight + 2 * padding;
            const double top = flow_.placeLine(rowHeight);
            const double tableWidth = columnWidth * double(columns);
            flow_.add({left, top, tableWidth + 0.75, rowHeight}, [set = std::move(set), header = row == 0, left, top,
                                                                  rowHeight, columnWidth, columns](cairo_t* context) {
                if (header) {
                    cairo_set_source_rgb(context, 0.953, 0.953, 0.953);
                    cairo_rectangle(context, left, top, columnWidth * double(columns), rowHeight);
                    cairo_fill(context);
                }
                cairo_set_source_rgb(context, 0.75, 0.75, 0.75);
                cairo_set_line_width(context, 0.75);
                for (std::size_t column = 0; column < columns; ++column) {
                    cairo_rectangle(context, left + columnWidth * double(column), top, columnWidth, rowHeight);
                }
                cairo_stroke(context);
                for (const SetCell& cell : set) {
                    const double x = left + columnWidth * double(cell.column) + padding;
                    double lineTop = top + padding;
                    for (const Text::Line& line : cell.lines) {
                        const double baseline = lineTop + line.ascent();
                        line.draw(context, {x, baseline});
                        if (cell.objects)
                            drawObjects(context, line, *cell.objects, x, baseline);
                        lineTop += line.ascent() + line.descent() + line.leading();
                    }
                }
            });
        }
        flow_.advance(typography_.bodySize * 0.7);
    }

    void setBlock(const TMBVisualMap& map, const TMBVisualBlock& block)
    {
        const double body = typography_.bodySize;
        std::size_t begin = block.visual.begin;
        std::size_t end = std::min<std::size_t>(block.visual.end, map.text.size());
        while (end > begin && map.text[end - 1] == u'\n')
            --end;
        if (block.kind == TMBBlockKind::thematicBreak) {
            const double top = flow_.placeLine(body);
            const double width = page_.width - 2 * page_.margin;
            flow_.add({page_.margin, top, width, body}, [left = page_.margin, top, body, width](cairo_t* context) {
                cairo_set_source_rgb(context, 0.6, 0.6, 0.6);
                cairo_rectangle(context, left, top + body / 2, width, 0.75);
                cairo_fill(context);
            });
            flow_.advance(body * 0.7);
            return;
        }
        if (end <= begin)
            return;

        StyledText styled = styledText(map, block, begin, end);
        Text::AttributedString& text = styled.text;
        const Text::Attributes& plain = styled.plain;
        std::map<std::size_t, PlacedObject>& objects = styled.objects;

        const BlockFrame frame = frameOf(block);
        const bool code = block.kind == TMBBlockKind::fencedCode || block.kind == TMBBlockKind::indentedCode;
        const double inset = code ? body * 0.6 : 0;
        const double left = page_.margin + std::min(frame.indent, (page_.width - 2 * page_.margin) / 2);
        const double width = std::max(1.0, page_.width - page_.margin - left - inset);
        Text::Typesetter setter(text);
        // Every line of the block draws from the same objects.
        const auto placed = std::make_shared<const std::map<std::size_t, PlacedObject>>(std::move(objects));
        std::size_t start = 0;
        while (start < text.length()) {
            const std::size_t count = std::max<std::size_t>(1, setter.suggestLineBreak(start, width));
            const Text::Line line = setter.createLine({start, start + count});
            const double height = line.ascent() + line.descent() + line.leading();
            const double lineHeight = height + typography_.lineSpacing;
            const double top = flow_.placeLine(lineHeight);
            const double baseline = top + line.ascent();
            std::optional<Text::Line> marker;
            if (start == 0 && !frame.marker.empty()) {
                Text::Attributes markerAttributes = plain;
                markerAttributes.font = font(0, 0);
                marker = Text::makeLine(Text::AttributedString(frame.marker, markerAttributes));
            }
            const double markerLeft = marker ? left - marker->width() - body * 0.4 : left;
            flow_.add(
                {std::min(markerLeft, left), top, page_.width - page_.margin - std::min(markerLeft, left), lineHeight},
                [this, line, marker, placed, code, left, inset, top, baseline, lineHeight, markerLeft,
                 bars = frame.quoteBars](cairo_t* context) {
                    if (code) {
                        cairo_set_source_rgb(context, 0.953, 0.953, 0.953);
                        cairo_rectangle(context, left, top, page_.width - page_.margin - left, lineHeight);
                        cairo_fill(context);
                    }
                    for (const double bar : bars) {
                        const Graphics::Color& accent = typography_.accent;
                        cairo_set_source_rgb(context, accent.red, accent.green, accent.blue);
                        cairo_rectangle(context, page_.margin + bar + typography_.bodySize * 0.4, top, 2.5, lineHeight);
                        cairo_fill(context);
                    }
                    if (marker)
                        marker->draw(context, {markerLeft, baseline});
                    line.draw(context, {left + inset, baseline});
                    drawObjects(context, line, *placed, left + inset, baseline);
                });
            start += count;
        }
        flow_.advance(body * 0.7);
    }

    static void drawObjects(cairo_t* context, const Text::Line& line,
                            const std::map<std::size_t, PlacedObject>& objects, double left, double baseline)
    {
        for (const Text::GlyphRun& run : line.runs()) {
            if (!run.isRunDelegate() || run.stringIndices.empty())
                continue;
            const auto found = objects.find(std::size_t(run.stringIndices.front()));
            if (found == objects.end())
                continue;
            const PlacedObject& placed = found->second;
            const double x = left + run.positions.front().x;
            const double top = baseline - run.attributes->runDelegate->ascent;
            Graphics::CairoStateGuard state(context);
            if (const auto* picture = std::get_if<Graphics::Image>(&placed.object)) {
                cairo_translate(context, x, top);
                cairo_scale(context, placed.width / picture->width(), placed.height / picture->height());
                cairo_set_source_surface(context, picture->surface(), 0, 0);
                cairo_paint(context);
            } else if (const auto* formula = std::get_if<1>(&placed.object)) {
                (*formula)->image().draw(context, {x, top});
            } else {
                cairo_set_source_rgb(context, 0.6, 0.6, 0.6);
                cairo_set_line_width(context, 0.75);
                cairo_rectangle(context, x + 0.5, top + 0.5, placed.width - 1, placed.height - 1);
                cairo_stroke(context);
            }
        }
    }

    const TMBLoftraSession& session_;
    TMBPublishTypography typography_;
    TMBPrintPage page_;
    PreparedFlow flow_;
    std::map<std::uint32_t, Text::Font> fonts_;
    std::map<std::uint64_t, BlockFrame> frames_;
};

} // namespace

TMBPublishTypography TMBPublishTypographyOf(const TMBPublishSettings& settings)
{
    const auto inside = [](std::optional<double> value, double low, double high) {
        return value && std::isfinite(*value) && *value >= low && *value <= high;
    };
    const auto body = settings.number("bodySize");
    const auto spacing = settings.number("lineSpacing");
    const auto scale = settings.number("headingScale");
    if (!inside(body, 8, 28) || !inside(spacing, 0, 20) || !inside(scale, 1, 3)) {
        throw std::invalid_argument(typographyRefusal);
    }
    return {.serif = settings.text("fontFamily") == "Serif",
            .bodySize = *body,
            .lineSpacing = *spacing,
            .headingScale = *scale,
            .accent = settings.accentOrBlack()};
}

std::vector<TMBRecordedPage> TMBPaginateChapter(const TMBLoftraSession& session, const TMBPublishSettings& settings,
                                                const TMBPrintPage& page)
{
    if (page.height - 2 * page.margin <= 0)
        throw std::invalid_argument("The printable page height is empty.");
    if (page.width - 2 * page.margin <= 0)
        throw std::invalid_argument("The printable page width is empty.");
    const TMBPublishTypography typography = TMBPublishTypographyOf(settings);
    return ChapterSetter(session, typography, page).run();
}

} // namespace TMB::Loftra
