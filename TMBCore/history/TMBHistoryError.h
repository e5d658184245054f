#pragma once
// The errors of the history subsystem. Every failure of the document store, the portable history
// items and the new-file writer is thrown as one `TMBError`: a small value (domain, code, message)
// that is also a std::runtime_error whose what() is the message, so callers that only show the
// sentence catch std::exception, and callers that branch on the kind compare domain and code.
// A lookup that may find nothing answers std::optional instead of throwing.

#include <stdexcept>
#include <string>
#include <string_view>

namespace TMB::Loftra {

inline constexpr std::string_view TMBDocumentStoreErrorDomain = "com.tambrel.document-store";
inline constexpr std::string_view TMBCloudHistoryErrorDomain = "com.tambrel.cloud-history";
// Domains of errors that come from below the store. The values are the ones stored errors and peers
// already carry, so they stay as they are.
inline constexpr std::string_view TMBGeneralErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::string_view TMBPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr std::string_view TMBSQLiteErrorDomain = "org.sqlite.sqlite3";

// Codes of "com.tambrel.document-store".
enum class TMBDocumentStoreError : long {
    invalidIdentity = 1,           // invalid identity, or the requested version is missing
    identityConflict = 2,          // identity conflict between files and bindings
    invalidLocation = 3,           // invalid location, or invalid source history for an import
    invalidVariant = 4,            // invalid writing alternative
    invalidPublishPreferences = 5, // invalid Publish preferences
    invalidSnapshot = 6,           // invalid snapshot or portable item
    immutableConflict = 7,         // immutable content conflict
    invalidOutboxRequest = 8,      // invalid outbox request
    historyNotConnected = 9,       // raised by callers: a new file was written, its history not connected
};

// Codes of "com.tambrel.cloud-history"; this subsystem raises only schemaInvalid.
enum class TMBCloudHistoryError : long {
    schemaInvalid = 1,
    serviceUnavailable = 2,
    identityOwned = 3,
    responseInvalid = 4,
};

// Codes of the general domain that the history raises.
inline constexpr long TMBInvalidFileNameError = 517;
inline constexpr long TMBCorruptPropertyListError = 3840;
inline constexpr long TMBIncompatibleStoreVersionError = 134100;

class TMBError : public std::runtime_error {
public:
    TMBError(std::string_view domain, long code, std::string_view message)
        : std::runtime_error(std::string(message)), domain_(domain), code_(code)
    {
    }

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    std::string message() const { return what(); }
    bool is(std::string_view domain, long code) const { return domain_ == domain && code_ == code; }
    bool is(TMBDocumentStoreError code) const { return is(TMBDocumentStoreErrorDomain, static_cast<long>(code)); }
    bool is(TMBCloudHistoryError code) const { return is(TMBCloudHistoryErrorDomain, static_cast<long>(code)); }

private:
    std::string domain_;
    long code_;
};

// An error of "com.tambrel.document-store" with the description as its message.
inline TMBError TMBStoreError(TMBDocumentStoreError code, std::string_view description)
{
    return TMBError(TMBDocumentStoreErrorDomain, static_cast<long>(code), description);
}

// An error of "com.tambrel.cloud-history" with the text as its message.
inline TMBError TMBHistoryError(TMBCloudHistoryError code, std::string_view text)
{
    return TMBError(TMBCloudHistoryErrorDomain, static_cast<long>(code), text);
}

} // namespace TMB::Loftra
