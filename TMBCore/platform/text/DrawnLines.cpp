// The glyphs of the lines drawn last, for lines made without glyphs: a page repainted while the writer
// types or scrolls a little draws the same lines again, and shapes each of them once, while the lines
// themselves stay without glyphs however much of the document is scrolled through.

#include "TMBCore/platform/text/DrawnLines.h"
#include "TMBCore/platform/text/TextInternal.h"
#include "TMBCore/platform/text/Typesetter.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace TMB::Text::detail {

namespace {

// Ten screens of lines of a tall window.
constexpr std::size_t keptLines = 1024;

class DrawnLines {
public:
    std::shared_ptr<const LineData> shaped(const std::shared_ptr<const LineData>& line)
    {
        if (const auto found = entries_.find(line.get()); found != entries_.end()) {
            found->second.used = ++clock_;
            return found->second.shaped;
        }
        // The lines of a screen come paragraph by paragraph: one typesetter serves a paragraph's lines.
        if (!typesetter_ || !text_.sameObject(line->text)) {
            text_ = line->text;
            typesetter_ = std::make_unique<Typesetter>(text_);
        }
        if (entries_.size() >= keptLines) {
            forgetOlderHalf();
        }
        Entry& entry = entries_[line.get()];
        entry = {line, LineAccess::data(typesetter_->createLine(line->range())), ++clock_};
        return entry.shaped;
    }

    std::size_t kept() const { return entries_.size(); }

    void forget()
    {
        entries_ = {};
        typesetter_.reset();
        text_ = {};
    }

private:
    struct Entry {
        std::shared_ptr<const LineData> line; // keeps the key's address from being reused
        std::shared_ptr<const LineData> shaped;
        std::uint64_t used = 0;
    };

    // Half at a time, so that forgetting costs each line drawn a constant share.
    void forgetOlderHalf()
    {
        std::vector<std::uint64_t> uses;
        uses.reserve(entries_.size());
        for (const auto& [key, entry] : entries_) {
            uses.push_back(entry.used);
        }
        const auto middle = uses.begin() + std::ptrdiff_t(uses.size() / 2);
        std::nth_element(uses.begin(), middle, uses.end());
        const std::uint64_t kept = *middle;
        std::erase_if(entries_, [kept](const auto& item) { return item.second.used < kept; });
    }

    std::unordered_map<const LineData*, Entry> entries_;
    std::uint64_t clock_ = 0;
    AttributedString text_;
    std::unique_ptr<Typesetter> typesetter_;
};

DrawnLines& drawnLines()
{
    thread_local DrawnLines drawn;
    return drawn;
}

std::size_t& drawnCount()
{
    thread_local std::size_t count = 0;
    return count;
}

} // namespace

std::shared_ptr<const LineData> drawnLine(const std::shared_ptr<const LineData>& line)
{
    return drawnLines().shaped(line);
}

void countDrawnLine()
{
    ++drawnCount();
}

} // namespace TMB::Text::detail

namespace TMB::Text {

std::size_t drawnLinesKept()
{
    return detail::drawnLines().kept();
}

void forgetDrawnLines()
{
    detail::drawnLines().forget();
}

std::size_t linesDrawn()
{
    return detail::drawnCount();
}

} // namespace TMB::Text
