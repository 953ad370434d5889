// A measurement end to end through the Tapo camera's stream URL: the RTSP test server on port
// 554 with a password, which the window reads from the credential store.

#include <gtest/gtest.h>

#include <QApplication>

#include "main_app_fixture.h"
#include "tests/support/rtsp_server_process.h"

using velkarin::testing::MainAppFixture;
using velkarin::testing::RtspServerProcess;
using velkarin::testing::serve_video;
using velkarin::testing::StdoutCapture;

TEST_F(MainAppFixture, EndToEndCountsTheWheelVideoFromTheTapoStream) {
    const std::string password = "Tp-9x/@:secret";
    const std::filesystem::path video = three_entry_video();
    RtspServerProcess camera(serve_video(video.string(), {"viewer:" + password}, 554));
    write_config({{"connection_mode", "tapo"},
                  {"tapo_ip", "127.0.0.1"},
                  {"tapo_user", "viewer"},
                  {"rtsp_transport", "tcp"}});
    store.entry = password;
    make_app(true).show();
    StdoutCapture out;
    measure_end_to_end(video);
    const std::string console = out.take();
    EXPECT_NE(console.find("接続先: rtsp://***@127.0.0.1:554/stream1\n"), std::string::npos)
        << console;
    EXPECT_EQ(console.find("secret"), std::string::npos);
    EXPECT_EQ(slurp(dir / "history.json").find("secret"), std::string::npos);
    EXPECT_EQ(slurp(dir / "config.json").find("secret"), std::string::npos);
}
