#pragma once
// SHA-256 of bytes as 64 lower-case hexadecimal digits: the one hash the history, publishing and the
// assistant's journal write, and the hexadecimal text of any bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace TMB {

// Throws std::runtime_error when OpenSSL fails at any step (never a hash of an unfinished digest).
std::string TMBSHA256Hex(std::string_view bytes);

// Two lower-case hexadecimal digits per byte.
std::string TMBLowerHex(const unsigned char* bytes, std::size_t count);

} // namespace TMB
