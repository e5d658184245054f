// A revision's text as pieces of shared storage: replacing units, reading around a change, comparing
// two revisions piece by piece, and the contiguous view made on demand.

#include "TMBCore/session/TMBPieceText.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace TMB::Loftra {
namespace {

// A piece shorter than this is merged with the units written beside it, so typing in one place grows
// one small piece instead of adding a piece per letter.
constexpr std::size_t smallPiece = 1024;
// Every revision copies its list of pieces; beyond this many the text is gathered into one piece again,
// which costs one copy of the whole text per several hundred edits at scattered places.
constexpr std::size_t maxPieces = 512;

bool sameUnits(std::u16string_view a, std::u16string_view b)
{
    return a.data() == b.data() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

// The joined view of a large text is made once per revision and dropped a revision or two later, with
// the presentation that read it. The allocator hands blocks this large back to the system as soon as
// they are freed, so each join would have every page of its string faulted in afresh: instead the
// strings of dropped joins are kept for the next joins, while any large join is alive, two at most.
class JoinedStrings {
public:
    static JoinedStrings& shared()
    {
        static auto* strings = new JoinedStrings(); // outlives every text, whatever the order of exit
        return *strings;
    }

    // A string for joining `length` units: empty, with room for them.
    std::shared_ptr<std::u16string> take(std::size_t length)
    {
        std::unique_ptr<std::u16string> string;
        const bool large = length >= keptFrom;
        if (large) {
            const std::lock_guard lock(mutex_);
            ++alive_;
            auto fit = kept_.end();
            for (auto at = kept_.begin(); at != kept_.end(); ++at) {
                if ((*at)->capacity() >= length && (fit == kept_.end() || (*at)->capacity() < (*fit)->capacity()))
                    fit = at;
            }
            if (fit != kept_.end()) {
                string = std::move(*fit);
                kept_.erase(fit);
            }
        }
        if (!string) {
            string = std::make_unique<std::u16string>();
            // Room for the next revisions' joins as the text grows by what is typed.
            string->reserve(large ? length + length / 64 : length);
        }
        return {string.release(), [large](std::u16string* dropped) { shared().give(dropped, large); }};
    }

private:
    static constexpr std::size_t keptFrom = std::size_t(1) << 18; // units: blocks of 512 KiB and more
    static constexpr std::size_t keptCount = 2;

    void give(std::u16string* dropped, bool large)
    {
        std::unique_ptr<std::u16string> string(dropped);
        if (!large)
            return;
        const std::lock_guard lock(mutex_);
        --alive_;
        if (alive_ == 0) {
            kept_.clear(); // no large text is read any longer (its document was closed)
            return;
        }
        string->clear();
        if (kept_.size() < keptCount)
            kept_.push_back(std::move(string));
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<std::u16string>> kept_;
    std::size_t alive_ = 0;
};

} // namespace

TMBPieceText::TMBPieceText(std::u16string text)
{
    length = text.size();
    if (length > 0) {
        pieces.push_back(
            {.storage = std::make_shared<const std::u16string>(std::move(text)), .begin = 0, .length = length});
        starts.push_back(0);
    }
}

TMBPieceText::TMBPieceText(std::vector<Piece> held) : pieces(std::move(held))
{
    starts.reserve(pieces.size());
    for (const Piece& piece : pieces) {
        starts.push_back(length);
        length += piece.length;
    }
}

std::size_t TMBPieceText::pieceAt(std::size_t offset) const
{
    const auto after = std::upper_bound(starts.begin(), starts.end(), offset);
    return static_cast<std::size_t>(after - starts.begin()) - 1;
}

char16_t TMBPieceText::operator[](std::size_t offset) const
{
    const std::size_t index = pieceAt(offset);
    return pieces[index].units()[offset - starts[index]];
}

template <typename Visit>
void TMBPieceText::eachUnits(std::size_t begin, std::size_t end, const Visit& visit) const
{
    for (std::size_t index = begin < end ? pieceAt(begin) : pieces.size(); index < pieces.size() && starts[index] < end;
         ++index) {
        const std::size_t from = std::max(begin, starts[index]) - starts[index];
        const std::size_t to = std::min(end, starts[index] + pieces[index].length) - starts[index];
        if (!visit(pieces[index].units().substr(from, to - from)))
            return;
    }
}

std::u16string_view TMBPieceText::slice(std::size_t begin, std::size_t end, std::u16string& scratch) const
{
    end = std::min(end, length);
    if (begin >= end)
        return {};
    const std::size_t index = pieceAt(begin);
    if (end <= starts[index] + pieces[index].length)
        return pieces[index].units().substr(begin - starts[index], end - begin);
    scratch.clear();
    scratch.reserve(end - begin);
    eachUnits(begin, end, [&scratch](std::u16string_view units) {
        scratch.append(units);
        return true;
    });
    return scratch;
}

std::u16string_view TMBPieceText::view() const
{
    if (pieces.size() <= 1)
        return pieces.empty() ? std::u16string_view() : pieces.front().units();
    return *shared();
}

std::shared_ptr<const std::u16string> TMBPieceText::shared() const
{
    if (pieces.size() == 1 && pieces.front().length == pieces.front().storage->size())
        return pieces.front().storage;
    TMBMakeOnce(viewState, [this] {
        std::shared_ptr<std::u16string> all = JoinedStrings::shared().take(length);
        for (const Piece& piece : pieces)
            all->append(piece.units());
        whole = std::move(all);
    });
    return whole;
}

std::shared_ptr<const std::u16string> TMBPieceText::viewStorage() const
{
    if (pieces.size() == 1)
        return pieces.front().storage;
    return pieces.empty() ? nullptr : shared();
}

TMBPieceText::SharedUnits TMBPieceText::sharedSlice(std::size_t begin, std::size_t end) const
{
    std::u16string scratch;
    const std::u16string_view units = slice(begin, end, scratch);
    if (units.empty() || units.data() != scratch.data())
        return {.units = units, .storage = units.empty() ? nullptr : pieces[pieceAt(begin)].storage};
    auto made = std::make_shared<const std::u16string>(std::move(scratch));
    return {.units = *made, .storage = std::move(made)};
}

std::shared_ptr<const TMBPieceText> TMBPieceText::replaced(std::size_t position, std::size_t count,
                                                           std::u16string_view replacement) const
{
    position = std::min(position, length);
    const std::size_t end = position + std::min(count, length - position);
    std::vector<Piece> result;
    result.reserve(pieces.size() + 2);
    // The pieces before the change, the one holding its start cut short.
    std::size_t index = 0;
    for (; index < pieces.size() && starts[index] < position; ++index) {
        Piece kept = pieces[index];
        kept.length = std::min(kept.length, position - starts[index]);
        result.push_back(std::move(kept));
    }
    // What follows the change: the rest of the piece holding its end, then the later pieces.
    std::vector<Piece> following;
    index = end < length ? pieceAt(end) : pieces.size();
    for (; index < pieces.size(); ++index) {
        Piece kept = pieces[index];
        const std::size_t skipped = std::max(end, starts[index]) - starts[index];
        kept.begin += skipped;
        kept.length -= skipped;
        following.push_back(std::move(kept));
    }

    // The written units join the short pieces on either side in one fresh storage.
    const bool shortBefore = !result.empty() && result.back().length < smallPiece;
    const bool shortAfter = !following.empty() && following.front().length < smallPiece;
    if (!replacement.empty() || (shortBefore && shortAfter)) {
        std::u16string written;
        written.reserve((shortBefore ? result.back().length : 0) + replacement.size() +
                        (shortAfter ? following.front().length : 0));
        if (shortBefore) {
            written.append(result.back().units());
            result.pop_back();
        }
        written.append(replacement);
        if (shortAfter) {
            written.append(following.front().units());
            following.erase(following.begin());
        }
        const std::size_t writtenLength = written.size();
        result.push_back({.storage = std::make_shared<const std::u16string>(std::move(written)),
                          .begin = 0,
                          .length = writtenLength});
    }
    // Two pieces that meet where they met in their storage are one piece again.
    if (!result.empty() && !following.empty() && result.back().storage == following.front().storage &&
        result.back().begin + result.back().length == following.front().begin) {
        result.back().length += following.front().length;
        following.erase(following.begin());
    }
    result.insert(result.end(), std::make_move_iterator(following.begin()), std::make_move_iterator(following.end()));

    if (result.size() > maxPieces) {
        std::u16string all;
        for (const Piece& piece : result)
            all.append(piece.units());
        return std::make_shared<const TMBPieceText>(std::move(all));
    }
    return std::shared_ptr<const TMBPieceText>(new TMBPieceText(std::move(result)));
}

std::size_t TMBPieceText::commonPrefix(const TMBPieceText& other, std::size_t known) const
{
    const std::size_t limit = std::min(length, other.length);
    std::size_t agreed = std::min(known, limit);
    while (agreed < limit) {
        const std::size_t mine = pieceAt(agreed), theirs = other.pieceAt(agreed);
        const std::size_t run =
            std::min({starts[mine] + pieces[mine].length, other.starts[theirs] + other.pieces[theirs].length, limit}) -
            agreed;
        const std::u16string_view a = pieces[mine].units().substr(agreed - starts[mine], run);
        const std::u16string_view b = other.pieces[theirs].units().substr(agreed - other.starts[theirs], run);
        if (!sameUnits(a, b))
            return agreed + static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin());
        agreed += run;
    }
    return agreed;
}

std::size_t TMBPieceText::commonSuffix(const TMBPieceText& other, std::size_t limit, std::size_t known) const
{
    limit = std::min({limit, length, other.length});
    std::size_t agreed = std::min(known, limit);
    while (agreed < limit) {
        // The units that end `agreed` units before each text's end, back to the start of their pieces.
        const std::size_t myEnd = length - agreed, theirEnd = other.length - agreed;
        const std::size_t mine = pieceAt(myEnd - 1), theirs = other.pieceAt(theirEnd - 1);
        const std::size_t run = std::min({myEnd - starts[mine], theirEnd - other.starts[theirs], limit - agreed});
        const std::u16string_view a = pieces[mine].units().substr(myEnd - run - starts[mine], run);
        const std::u16string_view b = other.pieces[theirs].units().substr(theirEnd - run - other.starts[theirs], run);
        if (!sameUnits(a, b))
            return agreed +
                   static_cast<std::size_t>(std::mismatch(a.rbegin(), a.rend(), b.rbegin()).first - a.rbegin());
        agreed += run;
    }
    return agreed;
}

bool operator==(const TMBPieceText& a, const TMBPieceText& b)
{
    return &a == &b || (a.length == b.length && a.commonPrefix(b) == a.length);
}

bool operator==(const TMBPieceText& a, std::u16string_view b)
{
    if (a.length != b.size())
        return false;
    bool same = true;
    std::size_t at = 0;
    a.eachUnits(0, a.length, [&](std::u16string_view units) {
        same = sameUnits(units, b.substr(at, units.size()));
        at += units.size();
        return same;
    });
    return same;
}

} // namespace TMB::Loftra
