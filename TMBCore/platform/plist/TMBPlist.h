#pragma once
// Property-list values and their binary form ("bplist00"), the one format in which the history
// store keeps dictionaries and in which the clipboard exchanges them with other programs.
//
// A value is one of the property-list types: dictionary (string keys), array, string (UTF-8),
// data, integer, real, boolean and date; plus null, which the format defines and JSON brings in.
// Equality follows the platform's number semantics: an integer and a real are equal when they
// hold the same number; a boolean equals only a boolean.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace TMB::Plist {

struct TMBPlistNull {
    bool operator==(const TMBPlistNull&) const = default;
};

// Raw bytes, kept apart from text so that a string and data never compare equal.
struct TMBPlistData {
    std::string bytes;
    bool operator==(const TMBPlistData&) const = default;
};

// A moment as seconds since 1970-01-01 00:00:00 UTC (the binary form counts from 2001).
struct TMBPlistDate {
    double secondsSince1970 = 0;
    bool operator==(const TMBPlistDate&) const = default;
};

class TMBPlistValue {
public:
    using Array = std::vector<TMBPlistValue>;
    using Dictionary = std::map<std::string, TMBPlistValue, std::less<>>;
    using Storage = std::variant<TMBPlistNull, bool, std::int64_t, double, std::string, TMBPlistData, TMBPlistDate,
                                 Array, Dictionary>;

    TMBPlistValue() = default;
    TMBPlistValue(TMBPlistNull) {}
    TMBPlistValue(bool value) : storage_(value) {}
    TMBPlistValue(int value) : storage_(std::int64_t{value}) {}
    TMBPlistValue(std::int64_t value) : storage_(value) {}
    TMBPlistValue(std::uint64_t value) = delete; // say which: a signed integer or a real
    TMBPlistValue(double value) : storage_(value) {}
    TMBPlistValue(const char* text) : storage_(std::string(text)) {}
    TMBPlistValue(std::string text) : storage_(std::move(text)) {}
    TMBPlistValue(TMBPlistData data) : storage_(std::move(data)) {}
    TMBPlistValue(TMBPlistDate date) : storage_(date) {}
    TMBPlistValue(Array array) : storage_(std::move(array)) {}
    TMBPlistValue(Dictionary dictionary) : storage_(std::move(dictionary)) {}

    const Storage& storage() const { return storage_; }

    // The value as the given type, or null when it holds another type.
    template <typename T>
    const T* get() const
    {
        return std::get_if<T>(&storage_);
    }
    template <typename T>
    T* get()
    {
        return std::get_if<T>(&storage_);
    }
    bool isNumber() const { return get<std::int64_t>() || get<double>(); }
    // An integer or a real as a double; 0 for anything else.
    double number() const;
    // The value under `key` of a dictionary; null when this is no dictionary or has no such key.
    const TMBPlistValue* find(std::string_view key) const;

    friend bool operator==(const TMBPlistValue& a, const TMBPlistValue& b);

private:
    Storage storage_;
};

using TMBPlistDictionary = TMBPlistValue::Dictionary;
using TMBPlistArray = TMBPlistValue::Array;

// The sentence of every refusal to read bytes as a property list (they are not in the format).
inline constexpr std::string_view TMBPlistCorruptMessage =
    "The data couldn’t be read because it isn’t in the correct format.";

// Nesting deeper than this is refused by the writer and the reader, which both recurse.
inline constexpr int TMBPlistMaxDepth = 512;

// The UTF-16 units of well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF), or nothing when the bytes are not UTF-8. Strings of the binary form are UTF-16.
std::optional<std::u16string> TMBDecodeUTF8Strictly(std::string_view bytes);
// The UTF-16 length of well-formed UTF-8 without making the units; nothing for other bytes.
std::optional<size_t> TMBUTF16LengthOfUTF8(std::string_view bytes);
// UTF-8 of UTF-16 units, or nothing when they hold an unpaired surrogate.
std::optional<std::string> TMBEncodeUTF8Strictly(std::u16string_view units);

// Writes the value as "bplist00" bytes. Strings, numbers, dates and data that occur more than once
// are written once. Throws std::invalid_argument for a string that is not valid UTF-8.
std::string TMBEncodeBinaryPlist(const TMBPlistValue& value);

// Reads "bplist00" bytes. Throws std::invalid_argument carrying TMBPlistCorruptMessage for bytes
// that are not a well-formed binary property list of the types above (bad offsets, references
// that loop, nesting deeper than the reader's limit, unknown markers, invalid UTF-16 text).
TMBPlistValue TMBDecodeBinaryPlist(std::string_view bytes);

} // namespace TMB::Plist
