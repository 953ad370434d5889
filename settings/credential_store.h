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

// The system's credential store through QtKeychain: Secret Service on Linux, Credential
// Manager on Windows, Keychain on macOS; never a plain-text fallback. Each call runs the
// keychain job in a local event loop and gives up after `timeout_ms` (a job that does not
// finish counts as "cannot be reached"). Needs a QCoreApplication.
class KeychainCredentialStore : public CredentialStore {
public:
    explicit KeychainCredentialStore(std::string service = "Velkarin",
                                     std::string key = "tapo_password", int timeout_ms = 15000);
    ReadResult read_password() override;
    bool write_password(const std::string& password, std::string& error) override;
    bool remove_password(std::string& error) override;

private:
    std::string service_;
    std::string key_;
    int timeout_ms_;
};

}  // namespace velkarin
