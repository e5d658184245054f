// The "bplist00" writer. Objects are numbered depth first from the top object (a dictionary's keys
// before its values), scalars equal in type and value are written once, and references and
// offsets take the fewest bytes that hold them.

#include "TMBCore/platform/plist/BinaryPlistFormat.h"
#include "TMBCore/platform/plist/TMBPlist.h"

#include <bit>
#include <stdexcept>
#include <unordered_map>

namespace TMB::Plist {

using namespace detail;

namespace {

// Integers, references and offsets are written 1, 2, 4 or 8 bytes wide.
int bytesFor(std::uint64_t value)
{
    // There is no 3-byte step: 255 takes 1 byte, 256 takes 2 and 70,000 takes 4.
    if (value <= 0xFF)
        return 1;
    if (value <= 0xFFFF)
        return 2;
    if (value <= 0xFFFFFFFF)
        return 4;
    return 8;
}

// Writes the low `width` bytes, highest first, and silently drops anything above them, so callers
// must choose a width that holds the value. 258 at width 2 becomes 01 02.
void appendBigEndian(std::string& out, std::uint64_t value, int width)
{
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(value >> shift));
}

void appendInteger(std::string& out, std::int64_t value)
{
    const auto bits = static_cast<std::uint64_t>(value);
    // Negative values need all 8 bytes because the shorter forms are read as unsigned. So 200
    // becomes 10 C8, while -1 becomes 13 followed by eight FF bytes.
    const int width = value < 0 ? 8 : bytesFor(bits);
    // The width is a power of two, so its trailing zero count is the log2 that the marker's low
    // nibble holds.
    out.push_back(static_cast<char>(markerInteger | std::countr_zero(static_cast<unsigned>(width))));
    appendBigEndian(out, bits, width);
}

// Lengths 0 to 14 fit in the low nibble; 15 itself is the flag for a separate integer. An ASCII
// string of 3 starts with 53, one of 20 with 5F 10 14.
void appendMarkerWithLength(std::string& out, std::uint8_t marker, std::uint64_t length)
{
    if (length < lengthFollows) {
        out.push_back(static_cast<char>(marker | length));
        return;
    }
    out.push_back(static_cast<char>(marker | lengthFollows));
    appendInteger(out, static_cast<std::int64_t>(length));
}

void appendReal(std::string& out, std::uint8_t marker, double value)
{
    out.push_back(static_cast<char>(marker));
    appendBigEndian(out, std::bit_cast<std::uint64_t>(value), 8);
}

// Encodes dictionary keys as well as string values, so a key and a value with the same text
// produce the same bytes and end up as one object.
std::string stringObject(const std::string& text)
{
    std::string out;
    bool ascii = true;
    for (const char byte : text)
        ascii = ascii && static_cast<unsigned char>(byte) < 0x80;
    if (ascii) {
        appendMarkerWithLength(out, markerASCIIString, text.size());
        out += text;
        return out;
    }
    const auto units = TMBDecodeUTF8Strictly(text);
    if (!units)
        throw std::invalid_argument("A property-list string must be valid UTF-8.");
    // The length counts UTF-16 units, not bytes or characters: "é" is two UTF-8 bytes but becomes
    // 61 00 E9, and a character above U+FFFF counts as 2.
    appendMarkerWithLength(out, markerUTF16String, units->size());
    for (const char16_t unit : *units)
        appendBigEndian(out, unit, 2);
    return out;
}

// The encoded bytes of a value that holds no references.
std::string scalarObject(const TMBPlistValue& value)
{
    std::string out;
    // Arrays and dictionaries match no branch and would give an empty string; add() handles them
    // before it calls this.
    std::visit(
        [&](const auto& held) {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, TMBPlistNull>) {
                out.push_back(static_cast<char>(markerNull));
            } else if constexpr (std::is_same_v<T, bool>) {
                out.push_back(static_cast<char>(held ? markerTrue : markerFalse));
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                appendInteger(out, held);
            } else if constexpr (std::is_same_v<T, double>) {
                appendReal(out, markerReal | 3, held);
            } else if constexpr (std::is_same_v<T, TMBPlistDate>) {
                // The reader adds the same constant back when it decodes the date.
                appendReal(out, markerDate, held.secondsSince1970 - secondsFrom1970To2001);
            } else if constexpr (std::is_same_v<T, TMBPlistData>) {
                appendMarkerWithLength(out, markerData, held.bytes.size());
                out += held.bytes;
            } else if constexpr (std::is_same_v<T, std::string>) {
                out = stringObject(held);
            }
        },
        value.storage());
    return out;
}

// One numbered object, either a scalar or a collection. A zero collectionMarker means a scalar,
// whose bytes are ready; a collection's bytes wait until the reference width is known.
struct Object {
    std::string scalar; // the whole encoding of a scalar
    std::uint8_t collectionMarker = 0;
    std::uint64_t count = 0; // elements, or key-value pairs
    std::vector<std::uint64_t> references;
};

// Turns the value tree into a flat list in which an object's index is its reference number. Widths
// depend on the final count, so nothing is written until the whole tree has been added.
class Flattener {
public:
    std::vector<Object> objects;

    // Returns the object number of the value. A collection takes its number before its children
    // do, so the first value added is always object 0, which the trailer names as the top.
    std::uint64_t add(const TMBPlistValue& value, int depth)
    {
        if (depth > TMBPlistMaxDepth)
            throw std::invalid_argument("A property list is nested too deeply.");
        if (const auto* array = value.get<TMBPlistArray>()) {
            const std::uint64_t index =
                push({.scalar = {}, .collectionMarker = markerArray, .count = array->size(), .references = {}});
            // Gathered in a local and stored by index afterwards, because adding children can
            // reallocate `objects` and would invalidate a reference held into it.
            std::vector<std::uint64_t> references;
            for (const TMBPlistValue& element : *array)
                references.push_back(add(element, depth + 1));
            objects[index].references = std::move(references);
            return index;
        }
        if (const auto* dictionary = value.get<TMBPlistDictionary>()) {
            const std::uint64_t index = push(
                {.scalar = {}, .collectionMarker = markerDictionary, .count = dictionary->size(), .references = {}});
            std::vector<std::uint64_t> references;
            // Both loops walk the same unchanged map in the same order, so key reference i belongs
            // to value reference count + i.
            for (const auto& entry : *dictionary)
                references.push_back(addScalar(stringObject(entry.first)));
            for (const auto& entry : *dictionary)
                references.push_back(add(entry.second, depth + 1));
            objects[index].references = std::move(references);
            return index;
        }
        return addScalar(scalarObject(value));
    }

private:
    // Maps a scalar's encoded bytes to its object number. The bytes include the marker, so integer
    // 1 and real 1.0, or a string and data with equal content, stay separate objects. Collections
    // are not looked up here and are written anew each time.
    std::unordered_map<std::string, std::uint64_t> scalars_;

    std::uint64_t push(Object object)
    {
        objects.push_back(std::move(object));
        return objects.size() - 1;
    }

    std::uint64_t addScalar(std::string encoded)
    {
        // The current size is the index that push() will give the object, so it must be taken
        // before the push. The map keeps its own copy of the bytes, which leaves `encoded` free to
        // be moved.
        const auto [found, inserted] = scalars_.try_emplace(encoded, objects.size());
        if (inserted)
            push({.scalar = std::move(encoded), .collectionMarker = 0, .count = 0, .references = {}});
        return found->second;
    }
};

} // namespace

std::string TMBEncodeBinaryPlist(const TMBPlistValue& value)
{
    Flattener flattener;
    flattener.add(value, 0);
    const auto& objects = flattener.objects;
    // The largest reference is the last index, so 256 objects still fit 1-byte references. The
    // subtraction cannot wrap, because add() has stored at least one object.
    const int referenceWidth = bytesFor(objects.size() - 1);

    std::string out(binaryPlistHeader);
    std::vector<std::uint64_t> offsets;
    offsets.reserve(objects.size());
    for (const Object& object : objects) {
        // Taken before the object's bytes are appended, so it points at the marker.
        offsets.push_back(out.size());
        if (!object.collectionMarker) {
            out += object.scalar;
            continue;
        }
        appendMarkerWithLength(out, object.collectionMarker, object.count);
        for (const std::uint64_t reference : object.references)
            appendBigEndian(out, reference, referenceWidth);
    }
    const std::uint64_t offsetTable = out.size();
    // Offsets only grow, so the last one decides the width for all. A lone null sits at offset 8,
    // giving a 1-byte table at offset 9 and 8 + 1 + 1 + 32 = 42 bytes in all.
    const int offsetWidth = bytesFor(offsets.back());
    for (const std::uint64_t offset : offsets)
        appendBigEndian(out, offset, offsetWidth);

    // The trailer starts here and must come to exactly 32 bytes, 6 + 1 + 1 + 3 * 8, since the
    // reader finds it by counting back from the end.
    out.append(6, '\0');
    out.push_back(static_cast<char>(offsetWidth));
    out.push_back(static_cast<char>(referenceWidth));
    appendBigEndian(out, objects.size(), 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, offsetTable, 8);
    return out;
}

} // namespace TMB::Plist
