#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>

#include "core/settings/config_manager.h"
#include "platform/keychain_store.h"
#include "tests/support/temp_dir.h"

// Runs against the system's real credential store. The test program is started either inside a
// private D-Bus session with an unlocked keyring, or with no reachable session bus at all
// (VELKARIN_EXPECT_UNREACHABLE=1); each test checks the behaviour that fits its situation.
// Passwords are compared with EXPECT_TRUE so that no failure message prints one.

using namespace velkarin;
using velkarin::testing::StdoutCapture;

namespace {

bool expect_unreachable() {
    return std::getenv("VELKARIN_EXPECT_UNREACHABLE") != nullptr;
}

class Keychain : public velkarin::testing::TempDirTest {
protected:
    // A service name per test program run, so runs never see each other's entries.
    KeychainCredentialStore store{"Velkarin-test-" + std::to_string(::getpid()), "tapo_password",
                                  10000};
};

}  // namespace

TEST_F(Keychain, WriteReadRemoveRoundTrip) {
    if (expect_unreachable())
        GTEST_SKIP();
    std::string error;
    ASSERT_TRUE(store.remove_password(error)) << error;  // nothing there: still fine
    EXPECT_EQ(store.read_password().status, CredentialStore::ReadStatus::NotFound);

    const std::string password = "p@ss/w:rd 秘密 😀";
    ASSERT_TRUE(store.write_password(password, error)) << error;
    const auto read = store.read_password();
    EXPECT_EQ(read.status, CredentialStore::ReadStatus::Found);
    EXPECT_TRUE(read.password == password);

    ASSERT_TRUE(store.remove_password(error)) << error;
    EXPECT_EQ(store.read_password().status, CredentialStore::ReadStatus::NotFound);
}

TEST_F(Keychain, PasswordOfAnOldFileMovesToTheStore) {
    if (expect_unreachable())
        GTEST_SKIP();
    const auto file = dir / "config.json";
    put(file, R"({"tapo_password": "from-old-file", "tapo_ip": "10.0.0.5"})");
    {
        ConfigManager manager(file, store);
        EXPECT_TRUE(manager.config()["tapo_password"] == "from-old-file");
        StdoutCapture out;
        manager.save_config();
        EXPECT_EQ(out.take(), "");
    }
    EXPECT_EQ(slurp(file).find("tapo_password"), std::string::npos);
    EXPECT_EQ(slurp(file).find("from-old-file"), std::string::npos);
    {
        ConfigManager manager(file, store);
        EXPECT_TRUE(manager.config()["tapo_password"] == "from-old-file");
        EXPECT_EQ(manager.config()["tapo_ip"], "10.0.0.5");
        manager.set("tapo_password", "");
        manager.save_config();
    }
    EXPECT_EQ(store.read_password().status, CredentialStore::ReadStatus::NotFound);
}

TEST_F(Keychain, UnreachableStoreAtLoadAndSave) {
    if (!expect_unreachable())
        GTEST_SKIP();
    const auto read = store.read_password();
    EXPECT_EQ(read.status, CredentialStore::ReadStatus::Unreachable);
    EXPECT_FALSE(read.error.empty());

    const auto file = dir / "config.json";
    StdoutCapture load_out;
    ConfigManager manager(file, store);
    EXPECT_EQ(load_out.take(), "");
    EXPECT_TRUE(manager.config()["tapo_password"] == "");

    manager.set("tapo_password", "typed-by-the-user");
    StdoutCapture save_out;
    manager.save_config();
    const std::string output = save_out.take();
    EXPECT_EQ(output.rfind("Config save error: ", 0), 0u) << output;
    EXPECT_EQ(output.find("typed-by-the-user"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(file));  // the file is written all the same
    EXPECT_EQ(slurp(file).find("typed-by-the-user"), std::string::npos);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
