#pragma once
// The failure of an MCP endpoint operation: the sentence the writer or the client reads, and what kind
// of failure it was, so callers can tell a refused system call or another running endpoint apart.

#include <stdexcept>
#include <string>

namespace TMB::Loftra {

enum class TMBMCPFailureKind {
    refused,                // one of the endpoint's own sentences
    system,                 // a system call failed; `systemCode` holds errno
    anotherEndpointRunning, // a live endpoint of this user already owns the socket
};

// Both the review and the MCP requests refuse a proposal that was already accepted, rejected or replaced.
inline constexpr const char* TMBProposalNoLongerPending = "This proposal is no longer pending.";

class TMBMCPError : public std::invalid_argument {
public:
    explicit TMBMCPError(const std::string& sentence, TMBMCPFailureKind kind = TMBMCPFailureKind::refused,
                         int systemCode = 0)
        : std::invalid_argument(sentence), kind_(kind), systemCode_(systemCode)
    {
    }

    // A failed system call, described the way the system describes errno.
    static TMBMCPError fromErrno(int code);

    TMBMCPFailureKind kind() const { return kind_; }
    int systemCode() const { return systemCode_; }

private:
    TMBMCPFailureKind kind_;
    int systemCode_;
};

} // namespace TMB::Loftra
