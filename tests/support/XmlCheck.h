#pragma once
// A strict well-formedness check of an XML fragment (the content of one element): balanced tags,
// quoted and unique attributes, only predefined entities and character references, only
// characters XML admits. Enough to prove that XHTML output parses; no DTD, no namespaces.

#include <optional>
#include <string>
#include <string_view>

namespace TMB::Testing {

// The first problem found with its byte offset, or nothing when the fragment is well-formed.
std::optional<std::string> xmlFragmentProblem(std::string_view fragment);

} // namespace TMB::Testing
