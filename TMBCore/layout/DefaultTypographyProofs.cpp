// Whether a range of one typography is set exactly like a range of another, answered from the exact
// record of spans and span fonts the typography keeps instead of comparing attribute runs. A frame proof
// refuses (stays empty) whenever either record uses a key it cannot vouch for, a preformatted code, HTML or
// math span among them; the frame then compares the attributed ranges themselves.

#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/TMBFlowFrame.h"

#include <algorithm>
#include <bitset>

namespace TMB::Loftra {

namespace {

constexpr std::uint32_t flagLimit = 1024;
constexpr std::int32_t levelLimit = 6;
// Faces that change how a range is set or decorated; the heading bit follows from the level.
constexpr std::uint32_t comparedFaces = 0x3BF;

using AllowedKeys = std::bitset<flagLimit*(levelLimit + 1)>;

bool allowedKey(const AllowedKeys& allowed, std::uint32_t flags, std::int32_t level)
{
    return flags < flagLimit && level >= 0 && level <= levelLimit &&
           allowed.test(flags * (levelLimit + 1) + static_cast<std::size_t>(level));
}

// Contiguous spans with allowed keys that tile the whole writing text.
bool spansTile(const TMBTypographySpanList& spans, std::uint64_t length, const AllowedKeys& allowed)
{
    std::uint64_t at = 0;
    for (const auto& span : spans) {
        if (!allowedKey(allowed, span.flags, span.level) || span.slice.begin != at ||
            span.slice.end <= span.slice.begin || span.slice.end > length) {
            return false;
        }
        at = span.slice.end;
    }
    return at == length;
}

bool validSlice(TMBSlice slice, const TMBProjectionBasis& basis)
{
    return slice.begin <= slice.end && slice.end <= basis.visual.size();
}

// Read through the texts' pieces: a proof after an edit never joins the document's text.
bool sameText(const TMBProjectionBasis& a, TMBSlice sliceA, const TMBProjectionBasis& b, TMBSlice sliceB)
{
    std::u16string scratchA;
    std::u16string scratchB;
    return a.visual.slice(sliceA.begin, sliceA.end, scratchA) == b.visual.slice(sliceB.begin, sliceB.end, scratchB);
}

// The first span that ends after `offset`.
std::size_t spanAfter(const TMBTypographySpanList& spans, std::uint64_t offset)
{
    return spans.partitionPoint([offset](const TMBDefaultTypographySpan& span) { return span.slice.end <= offset; });
}

// Walks the spans under `sliceA` and under the equally long range from `q` side by side, from the spans
// `a` and `b` on: true when spans cover both ranges without a gap and each pair side by side passes
// `samePair`.
template <class SamePair>
bool spansWalkInStep(const TMBTypographySpanList& spansA, const TMBTypographySpanList& spansB, TMBSlice sliceA,
                     std::uint64_t q, std::size_t a, std::size_t b, const SamePair& samePair)
{
    std::uint64_t p = sliceA.begin;
    while (p < sliceA.end) {
        if (a >= spansA.size() || b >= spansB.size() || spansA[a].slice.begin > p || spansB[b].slice.begin > q) {
            return false;
        }
        const auto& spanA = spansA[a];
        const auto& spanB = spansB[b];
        if (!samePair(spanA, spanB)) {
            return false;
        }
        const std::uint64_t step = std::min({spanA.slice.end - p, sliceA.end - p, spanB.slice.end - q});
        if (step == 0) {
            return false;
        }
        p += step;
        q += step;
        if (p == spanA.slice.end) {
            ++a;
        }
        if (q == spanB.slice.end) {
            ++b;
        }
    }
    return true;
}

} // namespace

bool TMBCompatibleDefaultTypography(const TMBDefaultTypographySnapshot& a, const TMBDefaultTypographySnapshot& b)
{
    return TMBSameDefaultBase(a.defaultAttributes, b.defaultAttributes) && a.roleColors == b.roleColors;
}

bool TMBDefaultTypographyRangeMatches(const TMBDefaultTypographySnapshot& snapshotA, const TMBProjectionBasis& basisA,
                                      TMBSlice sliceA, const TMBDefaultTypographySnapshot& snapshotB,
                                      const TMBProjectionBasis& basisB, TMBSlice sliceB)
{
    if (!validSlice(sliceA, basisA) || !validSlice(sliceB, basisB) ||
        sliceA.end - sliceA.begin != sliceB.end - sliceB.begin || !sameText(basisA, sliceA, basisB, sliceB)) {
        return false;
    }
    if (sliceA.begin == sliceA.end) {
        return true;
    }
    const auto& spansA = snapshotA.spans;
    const auto& spansB = snapshotB.spans;
    const auto samePair = [&](const TMBDefaultTypographySpan& spanA, const TMBDefaultTypographySpan& spanB) {
        if ((spanA.flags & comparedFaces) != (spanB.flags & comparedFaces) || spanA.level != spanB.level) {
            return false;
        }
        const auto fontA = snapshotA.spanFonts.find({spanA.flags, spanA.level});
        const auto fontB = snapshotB.spanFonts.find({spanB.flags, spanB.level});
        return fontA != snapshotA.spanFonts.end() && fontB != snapshotB.spanFonts.end() &&
               TMBSameDefaultFont(fontA->second, fontB->second);
    };
    return spansWalkInStep(spansA, spansB, sliceA, sliceB.begin, spanAfter(spansA, sliceA.begin),
                           spanAfter(spansB, sliceB.begin), samePair);
}

namespace Detail {

TMBDefaultTypographyRangeProof::TMBDefaultTypographyRangeProof(const TMBFlowLayoutFrame& a, const TMBFlowLayoutFrame& b)
{
    if (!a.basis || !b.basis || a.mode != b.mode || !a.snapshot || !b.snapshot || !a.backing || !b.backing) {
        return;
    }
    if (!a.snapshot->backing.sameObject(*a.backing) || !b.snapshot->backing.sameObject(*b.backing)) {
        return;
    }
    const std::uint64_t lengthA = a.basis->visual.size();
    const std::uint64_t lengthB = b.basis->visual.size();
    if (a.backing->length() != lengthA || b.backing->length() != lengthB) {
        return;
    }
    if (!TMBCompatibleDefaultTypography(*a.snapshot, *b.snapshot)) {
        return;
    }
    AllowedKeys allowed;
    for (const auto& [key, font] : a.snapshot->spanFonts) {
        const auto [flags, level] = key;
        if (flags >= flagLimit || level < 0 || level > levelLimit) {
            return;
        }
        const auto other = b.snapshot->spanFonts.find(key);
        if (other == b.snapshot->spanFonts.end() || !TMBSameDefaultFont(font, other->second)) {
            return;
        }
        allowed.set(flags * (levelLimit + 1) + static_cast<std::size_t>(level));
    }
    if (!spansTile(a.snapshot->spans, lengthA, allowed) || !spansTile(b.snapshot->spans, lengthB, allowed)) {
        return;
    }
    snapshotA_ = a.snapshot.get();
    snapshotB_ = b.snapshot.get();
    basisA_ = a.basis.get();
    basisB_ = b.basis.get();
}

bool TMBDefaultTypographyRangeProof::matches(TMBSlice sliceA, TMBSlice sliceB)
{
    if (empty() || !validSlice(sliceA, *basisA_) || !validSlice(sliceB, *basisB_) ||
        sliceA.end - sliceA.begin != sliceB.end - sliceB.begin || !sameText(*basisA_, sliceA, *basisB_, sliceB)) {
        return false;
    }
    if (sliceA.begin < lastEndA_ || sliceB.begin < lastEndB_) {
        cursorA_ = 0;
        cursorB_ = 0;
    }
    lastEndA_ = sliceA.end;
    lastEndB_ = sliceB.end;
    const auto& spansA = snapshotA_->spans;
    const auto& spansB = snapshotB_->spans;
    while (cursorA_ < spansA.size() && sliceA.begin >= spansA[cursorA_].slice.end) {
        ++cursorA_;
    }
    while (cursorB_ < spansB.size() && sliceB.begin >= spansB[cursorB_].slice.end) {
        ++cursorB_;
    }
    return spansWalkInStep(spansA, spansB, sliceA, sliceB.begin, cursorA_, cursorB_,
                           [](const TMBDefaultTypographySpan& spanA, const TMBDefaultTypographySpan& spanB) {
                               return spanA.flags == spanB.flags && spanA.level == spanB.level;
                           });
}

} // namespace Detail

} // namespace TMB::Loftra
