#pragma once

#include <string>

namespace velkarin {

// The platform's store for the one camera password of the program.
// Used on the GUI thread only; each call returns when the store has answered or given up.
class CredentialStore {
public:
    enum class ReadStatus { Found, NotFound, Unreachable };
    struct ReadResult {
        ReadStatus status = ReadStatus::NotFound;
        std::string password;
        std::string error;  // why the store could not be reached
    };

    virtual ~CredentialStore() = default;
    virtual ReadResult read_password() = 0;
    // Both return false with a description in `error` when the store refuses or cannot be
    // reached. Removing an entry that does not exist succeeds.
    virtual bool write_password(const std::string& password, std::string& error) = 0;
    virtual bool remove_password(std::string& error) = 0;
};

}  // namespace velkarin
