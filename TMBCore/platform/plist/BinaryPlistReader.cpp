// The "bplist00" reader. Every offset, length and reference is checked against the bytes before
// it is followed; a reference back into an object being read is a loop and refused; and since
// shared objects are copied into each place that refers to them, the copied amount is held to a
// budget, so a small file cannot expand into an unbounded value.

#include "TMBCore/platform/plist/BinaryPlistFormat.h"
#include "TMBCore/platform/plist/TMBPlist.h"

#include <bit>
#include <stdexcept>

namespace TMB::Plist {

using namespace detail;

namespace {

// Copies of shared objects may make the value larger than its bytes, but not without bound.
constexpr std::uint64_t expansionFactor = 16;
// Added to 16 times the input size: a 100-byte file may spend 1,600 + 1,048,576 units before it is
// refused.
constexpr std::uint64_t expansionAllowance = 1 << 20;

// Never returns, so the checks that call it need no return value of their own after it.
[[noreturn]] void corrupt()
{
    throw std::invalid_argument(std::string(TMBPlistCorruptMessage));
}

// Reads one plist held in a view that must outlive the reader. The constructor settles the
// trailer's figures, and the unchecked reads made later rest on them; top() then recurses from the
// top object, spending one budget shared by the whole walk.
class Reader {
public:
    explicit Reader(std::string_view bytes)
        : bytes_(bytes), budget_(bytes.size() * expansionFactor + expansionAllowance)
    {
        // Must come first: with fewer than 8 + 32 bytes, the trailer position below would wrap or
        // overlap the header.
        if (bytes.size() < binaryPlistHeader.size() + binaryPlistTrailerSize)
            corrupt();
        if (bytes.substr(0, binaryPlistHeader.size()) != binaryPlistHeader)
            corrupt();
        const size_t trailer = bytes.size() - binaryPlistTrailerSize;
        offsetWidth_ = static_cast<std::uint8_t>(bytes[trailer + 6]);
        referenceWidth_ = static_cast<std::uint8_t>(bytes[trailer + 7]);
        objectCount_ = bigEndian(trailer + 8, 8);
        topObject_ = bigEndian(trailer + 16, 8);
        offsetTable_ = bigEndian(trailer + 24, 8);
        if (offsetWidth_ < 1 || offsetWidth_ > 8 || referenceWidth_ < 1 || referenceWidth_ > 8)
            corrupt();
        if (objectCount_ == 0 || topObject_ >= objectCount_)
            corrupt();
        if (offsetTable_ < binaryPlistHeader.size() || offsetTable_ > trailer)
            corrupt();
        // Dividing avoids the product of count and width, which could overflow for a huge count. A
        // 10-byte table with 2-byte offsets holds at most 5 objects. This also keeps the count
        // below the file size, which bounds the allocation of reading_ that follows.
        if ((trailer - offsetTable_) / offsetWidth_ < objectCount_)
            corrupt();
        reading_.assign(objectCount_, false);
    }

    TMBPlistValue top() { return object(topObject_, 0); }

private:
    std::string_view bytes_;
    // Units left to spend; require() takes them and nothing gives them back.
    std::uint64_t budget_;
    std::uint8_t offsetWidth_ = 0;
    std::uint8_t referenceWidth_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t topObject_ = 0;
    std::uint64_t offsetTable_ = 0;
    // True for a collection while its children are being read. It marks the current path, not
    // every object seen, so siblings may share an object while a cycle is refused.
    std::vector<bool> reading_;

    // Does no bounds check; callers must already have established that `width` bytes exist at
    // `position`. Bytes 01 2C with width 2 give 0x012C, or 300.
    std::uint64_t bigEndian(std::uint64_t position, int width) const
    {
        std::uint64_t value = 0;
        for (int index = 0; index < width; ++index) {
            value = (value << 8) | static_cast<std::uint8_t>(bytes_[position + index]);
        }
        return value;
    }

    // Checks that `count` bytes at `position` lie inside the object area, then spends them.
    void require(std::uint64_t position, std::uint64_t count)
    {
        // Compares by subtraction, since position + count could wrap around for values taken from
        // the file.
        if (position > offsetTable_ || count > offsetTable_ - position)
            corrupt();
        // The extra unit charges for empty content too, so repeated references to tiny or empty
        // objects still use up the budget. The sum cannot wrap, because count was just bounded by
        // the table's position.
        if (count + 1 > budget_)
            corrupt();
        budget_ -= count + 1;
    }

    // Reads the integer object at `position` and leaves `position` on the byte after it, which
    // lengthAt() relies on to find the content. For 11 01 2C the width is 1 << 1 = 2, the value is
    // 300 and the position moves by 3. Widths above 8 bytes are refused.
    std::int64_t integerAt(std::uint64_t& position)
    {
        require(position, 1);
        const auto marker = static_cast<std::uint8_t>(bytes_[position]);
        if ((marker & 0xF0) != markerInteger || (marker & 0x0F) > 3)
            corrupt();
        const int width = 1 << (marker & 0x0F);
        require(position + 1, width);
        const std::uint64_t value = bigEndian(position + 1, width);
        position += 1 + width;
        // Only the 8-byte form is signed.
        return static_cast<std::int64_t>(value);
    }

    // Takes `position` at the marker and moves it to the first content byte. Marker 0x53 gives
    // length 3 and moves by 1; 0x5F followed by 10 14 gives length 20 and moves by 3. The length
    // is not yet checked against the file, so callers must do that before using it.
    std::uint64_t lengthAt(std::uint64_t& position, std::uint8_t marker)
    {
        ++position;
        if ((marker & 0x0F) != lengthFollows)
            return marker & 0x0F;
        const std::int64_t length = integerAt(position);
        // An 8-byte length with its top bit set comes back negative and would become enormous once
        // cast to unsigned.
        if (length < 0)
            corrupt();
        return static_cast<std::uint64_t>(length);
    }

    // Reads one object number from a reference list whose extent collection() has already checked.
    // The range check here is what lets object() index reading_ and the offset table directly.
    std::uint64_t reference(std::uint64_t position)
    {
        const std::uint64_t index = bigEndian(position, referenceWidth_);
        if (index >= objectCount_)
            corrupt();
        return index;
    }

    // Decodes the object numbered `index`, which must be below objectCount_. A shared object is
    // decoded afresh, and charged again, for each reference to it.
    TMBPlistValue object(std::uint64_t index, int depth)
    {
        if (depth > TMBPlistMaxDepth || reading_[index])
            corrupt();
        // This read lies inside the table because the constructor proved that the table has room
        // for objectCount_ entries.
        std::uint64_t position = bigEndian(offsetTable_ + index * offsetWidth_, offsetWidth_);
        // Only the lower bound is tested here; require() covers the upper one, so an object cannot
        // start in the header, the offset table or the trailer.
        if (position < binaryPlistHeader.size())
            corrupt();
        require(position, 1);
        const auto marker = static_cast<std::uint8_t>(bytes_[position]);
        switch (marker & 0xF0) {
        case 0x00:
            if (marker == markerNull)
                return TMBPlistNull{};
            if (marker == markerFalse || marker == markerTrue)
                return marker == markerTrue;
            corrupt();
        case markerInteger:
            return integerAt(position);
        case markerReal: {
            const int width = 1 << (marker & 0x0F);
            // Only low nibbles 2 and 3 pass, meaning a 4-byte float, widened to double, or an
            // 8-byte double.
            if (width != 4 && width != 8)
                corrupt();
            require(position + 1, width);
            const std::uint64_t bits = bigEndian(position + 1, width);
            if (width == 4)
                return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
            return std::bit_cast<double>(bits);
        }
        case 0x30:
            if (marker != markerDate)
                corrupt();
            require(position + 1, 8);
            return TMBPlistDate{std::bit_cast<double>(bigEndian(position + 1, 8)) + secondsFrom1970To2001};
        case markerData: {
            const std::uint64_t length = lengthAt(position, marker);
            require(position, length);
            return TMBPlistData{std::string(bytes_.substr(position, length))};
        }
        case markerASCIIString: {
            const std::uint64_t length = lengthAt(position, marker);
            require(position, length);
            const std::string_view text = bytes_.substr(position, length);
            for (const char byte : text) {
                if (static_cast<unsigned char>(byte) >= 0x80)
                    corrupt();
            }
            return std::string(text);
        }
        case markerUTF16String: {
            const std::uint64_t length = lengthAt(position, marker);
            // Rules out overflow in 2 * length before require() sees the product.
            if (length > offsetTable_ / 2)
                corrupt();
            require(position, 2 * length);
            std::u16string units;
            units.reserve(length);
            for (std::uint64_t unit = 0; unit < length; ++unit) {
                units.push_back(static_cast<char16_t>(bigEndian(position + 2 * unit, 2)));
            }
            // Gives nothing for an unpaired surrogate, so text that has no UTF-8 form is refused
            // rather than altered.
            auto text = TMBEncodeUTF8Strictly(units);
            if (!text)
                corrupt();
            return std::move(*text);
        }
        case markerArray:
        case markerDictionary:
            return collection(index, marker, position, depth);
        default:
            corrupt();
        }
    }

    // Reads an array or dictionary whose marker is at `position`. Dictionary references come as
    // all keys, then all values: with 2 pairs and 1-byte references, the keys are at +0 and +1 and
    // their values at +2 and +3.
    TMBPlistValue collection(std::uint64_t index, std::uint8_t marker, std::uint64_t position, int depth)
    {
        const bool isDictionary = (marker & 0xF0) == markerDictionary;
        const std::uint64_t count = lengthAt(position, marker);
        const std::uint64_t references = isDictionary ? 2 : 1;
        // Division again keeps the product in the next line from overflowing, and it bounds the
        // count before the array reserves room for it.
        if (count > offsetTable_ / (references * referenceWidth_))
            corrupt();
        require(position, count * references * referenceWidth_);
        // Set before any child is read, so a child that refers back to this index is caught in
        // object().
        reading_[index] = true;
        TMBPlistValue result;
        if (isDictionary) {
            TMBPlistDictionary dictionary;
            for (std::uint64_t pair = 0; pair < count; ++pair) {
                TMBPlistValue key = object(reference(position + pair * referenceWidth_), depth + 1);
                // Keys are ordinary objects read by reference, so their type has to be checked;
                // only strings are accepted.
                auto* text = key.get<std::string>();
                if (!text)
                    corrupt();
                // When a key occurs twice, the later pair replaces the earlier one.
                dictionary.insert_or_assign(std::move(*text),
                                            object(reference(position + (count + pair) * referenceWidth_), depth + 1));
            }
            result = std::move(dictionary);
        } else {
            TMBPlistArray array;
            array.reserve(count);
            for (std::uint64_t element = 0; element < count; ++element) {
                array.push_back(object(reference(position + element * referenceWidth_), depth + 1));
            }
            result = std::move(array);
        }
        // Cleared once the children are done, so another reference outside this collection may
        // read it again. After a throw it stays set, which does not matter because the reader is
        // discarded.
        reading_[index] = false;
        return result;
    }
};

} // namespace

// The result owns copies of its strings and data, so `bytes` need only last for the call.
TMBPlistValue TMBDecodeBinaryPlist(std::string_view bytes)
{
    return Reader(bytes).top();
}

} // namespace TMB::Plist
