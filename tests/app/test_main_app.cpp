// The main window in-process, offscreen, on files in a temporary folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QTimer>

#include "app/main_app.h"
#include "common/look_and_feel.h"
#include "tests/support/fake_credential_store.h"
#include "tests/support/temp_dir.h"

using namespace velkarin;
using velkarin::testing::FakeCredentialStore;
using velkarin::testing::StdoutCapture;

namespace {

class MainAppTest : public velkarin::testing::TempDirTest {
protected:
    AppFiles files() const {
        return {dir / "config.json", dir / "history.json", get_resource_path("icon.ico")};
    }
    FakeCredentialStore store;
};

}  // namespace

TEST_F(MainAppTest, ConstructionReadsBothStoresAndSetsUpTheWindow) {
    put(dir / "config.json", R"({"threshold": 77})");
    put(dir / "history.json",
        R"([{"datetime": "2024/05/01 09:05", "rotations": 1.0, "distance": 1.26}])");
    store.entry = "pw-stored";
    StdoutCapture out;
    MainApp window(files(), store);
    EXPECT_EQ(out.take(), "");
    EXPECT_TRUE(window.sock.held());
    EXPECT_EQ(window.config_manager->config["threshold"], 77);
    EXPECT_TRUE(window.config_manager->config["tapo_password"] == "pw-stored");
    EXPECT_EQ(window.history_manager->history_list.size(), 1u);
    EXPECT_EQ(window.windowTitle(), "Velkarin");
    EXPECT_EQ(window.size(), QSize(1000, 700));
    EXPECT_NE(window.minimumSize(), window.maximumSize());  // resizable
    EXPECT_FALSE(window.windowIcon().availableSizes().isEmpty());
    EXPECT_FALSE(window.isVisible());  // main() shows it after construction
}

TEST_F(MainAppTest, ClosingReleasesTheGuardEndsTheLoopWithZeroAndWritesNothing) {
    put(dir / "config.json", R"({"threshold": 77})");
    MainApp window(files(), store);
    window.show();
    QTimer::singleShot(0, &window, &QWidget::close);
    StdoutCapture out;
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(out.take(), "");
    EXPECT_FALSE(window.sock.held());
    EXPECT_EQ(slurp(dir / "config.json"), R"({"threshold": 77})");
    EXPECT_EQ(entries(), std::vector<std::string>{"config.json"});
    SingleInstanceGuard again;
    EXPECT_TRUE(again.acquire(SINGLE_INSTANCE_PORT));  // the port is free again
}

TEST_F(MainAppTest, MissingOrUnusableIconKeepsTheDefaultSilently) {
    put(dir / "garbage.ico", "this is not an icon");
    const QString cases[] = {QString::fromStdString((dir / "missing.ico").string()),
                             QString::fromStdString((dir / "garbage.ico").string())};
    for (const QString& icon : cases) {
        QWidget window;
        const qint64 default_key = window.windowIcon().cacheKey();
        StdoutCapture out;
        set_window_icon(window, icon);
        EXPECT_EQ(out.take(), "");
        EXPECT_EQ(window.windowIcon().cacheKey(), default_key) << icon.toStdString();
    }
}

TEST(AppPaths, FilesLieBesideTheExecutableAndTheIconIsARealIcoFile) {
    const AppFiles files = resolve_app_files();
    const auto folder = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString());
    EXPECT_EQ(files.config_file, folder / "config.json");
    EXPECT_EQ(files.history_file, folder / "history.json");
    QFile icon(files.icon_file);
    ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
    const QByteArray head = icon.read(4);
    EXPECT_EQ(head, QByteArray("\x00\x00\x01\x00", 4));  // the ICO header
    EXPECT_GE(QIcon(files.icon_file).availableSizes().size(), 3);
}

TEST(SingleInstanceGuardTest, SecondBindingFailsUntilTheFirstIsReleased) {
    SingleInstanceGuard first;
    ASSERT_TRUE(first.acquire(SINGLE_INSTANCE_PORT));
    SingleInstanceGuard second;
    EXPECT_FALSE(second.acquire(SINGLE_INSTANCE_PORT));
    first.release();
    first.release();  // a second release is harmless
    EXPECT_TRUE(second.acquire(SINGLE_INSTANCE_PORT));
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
