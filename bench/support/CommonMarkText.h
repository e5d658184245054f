#pragma once
// The CommonMark suite's document, a realistic mix of every construct, repeated to a given length; read
// from the shared test data.

#include <cstddef>
#include <string>

namespace TMB::Bench {

// spec.txt repeated to at least `units` units; throws when the test data is missing.
std::u16string commonMarkText(std::size_t units);

} // namespace TMB::Bench
