#pragma once

#include <string>

#include "core/settings/credential_store.h"

namespace velkarin {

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
