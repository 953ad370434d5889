#include "core/settings/camera_source.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/capture/capture_test_support.h"

namespace velkarin {
namespace {

using velkarin::testing::tapo_settings;

SettingsMap custom(const std::string& custom_url) {
    SettingsMap settings = default_settings();
    settings["connection_mode"] = "custom";
    settings["custom_url"] = custom_url;
    return settings;
}

struct SourceCase {
    const char* name;
    SettingsMap settings;
    std::optional<CaptureSource> expected;
};

CaptureSource text(const std::string& value) {
    return value;
}
CaptureSource device(const std::string& digits) {
    return DeviceNumber{digits};
}

TEST(CameraSource, BuildsTheSourceFromTheSettings) {
    const SourceCase cases[] = {
        {"tapo", tapo_settings("192.168.0.10", "admin", "secret"),
         text("rtsp://admin:secret@192.168.0.10:554/stream1")},
        {"tapo values trimmed", tapo_settings(" \t192.168.0.10\u3000", "\u3000admin ", " secret\n"),
         text("rtsp://admin:secret@192.168.0.10:554/stream1")},
        {"empty user and password", tapo_settings("192.168.0.10", "", ""),
         text("rtsp://:@192.168.0.10:554/stream1")},
        {"inner blank kept and encoded", tapo_settings("10.0.0.2", "ad min", "se cret"),
         text("rtsp://ad%20min:se%20cret@10.0.0.2:554/stream1")},
        {"URL characters encoded", tapo_settings("10.0.0.2", "a@b:c", "@/:%%41+#?"),
         text("rtsp://a%40b%3Ac:%40%2F%3A%25%2541%2B%23%3F@10.0.0.2:554/stream1")},
        {"unreserved characters as they are", tapo_settings("10.0.0.2", "user", "Az09-._~"),
         text("rtsp://user:Az09-._~@10.0.0.2:554/stream1")},
        {"Japanese password as UTF-8 bytes", tapo_settings("10.0.0.2", "user", "合言葉"),
         text("rtsp://user:%E5%90%88%E8%A8%80%E8%91%89@10.0.0.2:554/stream1")},
        {"empty ip", tapo_settings("", "admin", "secret"), std::nullopt},
        {"blank ip", tapo_settings(" \u3000 ", "admin", "secret"), std::nullopt},
        {"zero", custom("0"), device("0")},
        {"zero with blanks", custom(" 0 "), device("0")},
        {"full-width one", custom("\uFF11"), device("1")},
        {"full-width with ideographic spaces", custom("\u3000\uFF11\uFF15\u3000"), device("15")},
        {"Arabic-Indic digit", custom("\u0663"), device("3")},
        {"leading zeros", custom("007"), device("7")},
        {"all zeros", custom("000"), device("0")},
        {"sign", custom("+1"), text("+1")},
        {"decimal point", custom("1.0"), text("1.0")},
        {"URL", custom(" rtsp://cam.local/live \t"), text("rtsp://cam.local/live")},
        {"empty", custom(""), text("")},
        {"blanks only", custom(" \u3000 "), text("")},
        {"huge digit string", custom("123456789012345678901234567890"),
         device("123456789012345678901234567890")},
    };
    for (const SourceCase& c : cases) {
        EXPECT_EQ(camera_source(c.settings), c.expected) << c.name;
    }
}

TEST(CameraSource, AnyModeButTapoSelectsTheCustomSource) {
    SettingsMap settings = custom("2");
    settings["connection_mode"] = "Tapo";
    EXPECT_EQ(camera_source(settings), std::optional(device("2")));
    settings["connection_mode"] = 1;
    EXPECT_EQ(camera_source(settings), std::optional(device("2")));
}

TEST(CameraSource, DefaultsGiveTapoWithoutAddress) {
    EXPECT_EQ(camera_source(default_settings()), std::nullopt);
    EXPECT_EQ(camera_source(SettingsMap::object()), std::nullopt);
}

TEST(CameraSource, SourceTextOfBothKinds) {
    EXPECT_EQ(source_text(text("rtsp://x")), "rtsp://x");
    EXPECT_EQ(source_text(device("12")), "12");
}

TEST(CameraSource, MaskedTextHidesUserInformationAndQueries) {
    const struct {
        CaptureSource source;
        const char* shown;
    } cases[] = {
        {text("rtsp://admin:pw@192.168.0.20:554/live?user=admin&password=X"),
         "rtsp://***@192.168.0.20:554/live?***"},
        {text("rtsp://192.168.0.20/live?user=admin&password=X"), "rtsp://192.168.0.20/live?***"},
        {text("http://192.168.0.20/video.cgi?pwd=X"), "http://192.168.0.20/video.cgi?***"},
        {text("rtsp://u:p%40ss@cam.local:8554/s1"), "rtsp://***@cam.local:8554/s1"},
        {text("rtsp://u:se@cr/et?x@cam:554/s"), "rtsp://***@cam:554/s"},
        {text("http://cam/mjpg#token=X"), "http://cam/mjpg#***"},
        {text("rtsp://127.0.0.1:8554/stream1"), "rtsp://127.0.0.1:8554/stream1"},
        {text("admin:hunter2@192.168.1.5:554/stream1"), "***@192.168.1.5:554/stream1"},
        {text("a@b:p@ss@cam/live"), "***@cam/live"},
        {text("/home/me/videos/wheel@night.mp4"), "***@night.mp4"},
        {text("C:\\videos\\wheel.mp4"), "C:\\videos\\wheel.mp4"},
        {text(""), ""},
        {device("0"), "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(masked_source_text(c.source), c.shown) << source_text(c.source);
}

TEST(CameraSource, MessagesAboutTheSourceAreMaskedWhereverItAppears) {
    const CaptureSource url = text("rtsp://admin:hunter2@cam:554/s");
    EXPECT_EQ(mask_source_in("cannot open rtsp://admin:hunter2@cam:554/s (401); again "
                             "rtsp://admin:hunter2@cam:554/s",
                             url),
              "cannot open rtsp://***@cam:554/s (401); again rtsp://***@cam:554/s");
    const CaptureSource bare = text("admin:hunter2@cam/s");
    EXPECT_EQ(mask_source_in("open admin:hunter2@cam/s failed", bare), "open ***@cam/s failed");
    EXPECT_EQ(mask_source_in("device 3 busy", device("3")), "device 3 busy");
    EXPECT_EQ(mask_source_in("no source here", text("")), "no source here");
}

}  // namespace
}  // namespace velkarin
