/*
 * Checks the step from settings to detection: a map is read into SettingsValues, and
 * frame_settings_from turns those into the FrameSettings that FrameProcessor works with. The tests
 * compare the two sets of defaults, follow each field from its key, and run one frame to show that
 * an unusable sensor size never reaches the detector.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "core/detection/frame_processor.h"
#include "core/settings/settings_map.h"
#include "core/settings/settings_values.h"
#include "core/wheel/wheel_settings.h"

namespace velkarin {
namespace {

// Fields are compared one by one so that a failure names the field; the comparison of the whole
// structs at the end reports just that something differs.
void expect_same(const FrameSettings& found, const FrameSettings& expected) {
    EXPECT_EQ(found.sensor_size_px, expected.sensor_size_px);
    EXPECT_EQ(found.threshold, expected.threshold);
    EXPECT_EQ(found.detect_mode, expected.detect_mode);
    EXPECT_EQ(found.use_dilation, expected.use_dilation);
    EXPECT_EQ(found.min_area_ratio, expected.min_area_ratio);
    EXPECT_EQ(found.min_blob_area, expected.min_blob_area);
    EXPECT_EQ(found.min_interval_ms, expected.min_interval_ms);
    EXPECT_EQ(found.marker_count, expected.marker_count);
    EXPECT_EQ(found.wheel_diameter_cm, expected.wheel_diameter_cm);
    EXPECT_EQ(found.test_mode, expected.test_mode);
    EXPECT_EQ(found.show_fps, expected.show_fps);
    EXPECT_TRUE(found == expected);  // a field added later
}

// Detection keeps its own defaults so that it needs no settings library: they stay the
// schema's.
TEST(WheelSettings, DefaultFrameSettingsAreTheSchemasDefaults) {
    expect_same(frame_settings_from(SettingsValues{}), FrameSettings{});
}

TEST(WheelSettings, EachFieldComesFromItsOwnKey) {
    // Each value differs from its default and the numbers differ from one another, so a field left
    // unset or a number read from the wrong key shows up.
    const SettingsMap file = SettingsMap::parse(R"({
        "sensor_size_px": 120, "threshold": 90, "detect_mode": "black_tape",
        "use_dilation": true, "min_area_ratio": 7, "min_blob_area": 20, "min_interval_ms": 45,
        "marker_count": 3, "wheel_diameter_cm": 35.5, "test_mode": true, "show_fps": true})");
    expect_same(frame_settings_from(settings_values(file)), {.sensor_size_px = 120,
                                                             .threshold = 90,
                                                             .detect_mode = "black_tape",
                                                             .use_dilation = true,
                                                             .min_area_ratio = 7,
                                                             .min_blob_area = 20,
                                                             .min_interval_ms = 45,
                                                             .marker_count = 3,
                                                             .wheel_diameter_cm = 35.5,
                                                             .test_mode = true,
                                                             .show_fps = true});
}

TEST(WheelSettings, ASensorSizeBelowOneInTheFileDetectsWithTheDefault) {
    SettingsMap file = default_settings();
    // 0 is below the valid range, so the typed read gives 150 although the map keeps 0.
    file["sensor_size_px"] = 0;
    const FrameSettings settings = frame_settings_from(settings_values(file));
    EXPECT_EQ(settings.sensor_size_px, 150);
    FrameProcessor processor;
    processor.counter().start_measurement(1000.0);
    // An all-black frame, so a coloured pixel can only come from what process_image draws.
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(0));
    processor.process_image(frame, settings, true, 1000.1, 30.0);
    // The region is centred in the 640 by 480 frame: 320 - 75 = 245 for the column and 240 - 75 =
    // 165 for the row, which at() takes first. In OpenCV's BGR order the expected colour is blue.
    EXPECT_EQ(frame.at<cv::Vec3b>(165, 245), cv::Vec3b(255, 0, 0));  // the region's outline
}

}  // namespace
}  // namespace velkarin
