/*
 * Keeps one optional password in memory and answers reads, writes and removals from it, counting
 * each call before looking at `reachable`, so that refused calls count too. While `reachable` is
 * false, every call fails with "store offline" and the entry stays as it was.
 */
#pragma once

#include <optional>
#include <string>

#include "core/settings/credential_store.h"

namespace velkarin::testing {

// An in-memory credential store that can be made unreachable, and counts its calls.
class FakeCredentialStore : public CredentialStore {
public:
    ReadResult read_password() override {
        ++reads;
        if (!reachable)
            return {ReadStatus::Unreachable, "", "store offline"};
        if (!entry)
            return {ReadStatus::NotFound, "", ""};
        return {ReadStatus::Found, *entry, ""};
    }
    bool write_password(const std::string& password, std::string& error) override {
        ++writes;
        if (!reachable) {
            error = "store offline";
            return false;
        }
        entry = password;
        return true;
    }
    bool remove_password(std::string& error) override {
        ++removes;
        if (!reachable) {
            error = "store offline";
            return false;
        }
        // Removing an entry that does not exist succeeds as well.
        entry.reset();
        return true;
    }

    std::optional<std::string> entry;
    bool reachable = true;
    int reads = 0;
    int writes = 0;
    int removes = 0;
};

}  // namespace velkarin::testing
