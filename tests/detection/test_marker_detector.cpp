#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "core/detection/marker_detector.h"

namespace velkarin {
namespace {

// With threshold 90 the 5 x 5 blur keeps every white rectangle of at least 2 x 2 pixels on a
// black ground exactly as painted (its corner pixels blur to 99.6, the pixels beside it to at
// most 79.7), so the binary image can be planned pixel by pixel.
FrameSettings exact_settings() {
    FrameSettings s;
    s.threshold = 90;
    return s;
}

cv::Mat black(int w, int h) {
    return cv::Mat(h, w, CV_8UC3, cv::Scalar::all(0));
}

// Paints a white rectangle given in region coordinates of a 640 x 480 frame (region at 245,165).
void paint(cv::Mat& frame, int x, int y, int w, int h, int value = 255) {
    cv::rectangle(frame, cv::Rect(245 + x, 165 + y, w, h), cv::Scalar::all(value), -1);
}

struct RegionCase {
    int w, h, s;
    int x1, y1, x2, y2;
};

class RegionGeometry : public ::testing::TestWithParam<RegionCase> {};

TEST_P(RegionGeometry, IsCentredAndClippedToTheFrame) {
    const RegionCase c = GetParam();
    FrameSettings s = exact_settings();
    s.sensor_size_px = c.s;
    cv::Mat frame = black(c.w, c.h);
    // A 20 x 20 block at the region's top-left corner: its share shows which area divides it.
    cv::rectangle(frame, cv::Rect(c.x1, c.y1, 20, 20), cv::Scalar::all(255), -1);
    const DetectionResult r = detect_marker(frame, s);
    EXPECT_EQ(r.x1, c.x1);
    EXPECT_EQ(r.y1, c.y1);
    EXPECT_EQ(r.x2, c.x2);
    EXPECT_EQ(r.y2, c.y2);
    EXPECT_EQ(r.s_size, c.s);
    EXPECT_EQ(r.binary.cols, c.x2 - c.x1);
    EXPECT_EQ(r.binary.rows, c.y2 - c.y1);
    EXPECT_DOUBLE_EQ(r.area_ratio, 400.0 / ((c.x2 - c.x1) * (c.y2 - c.y1)));
    EXPECT_NE(r.binary.data, frame.data);
}

// A part of the frame that covers the sensor region (the region itself, or with a margin)
// detects exactly what the whole frame does, in frame coordinates.
TEST_P(RegionGeometry, APartCoveringTheRegionDetectsAsTheWholeFrame) {
    const RegionCase c = GetParam();
    FrameSettings s = exact_settings();
    s.sensor_size_px = c.s;
    const cv::Rect region(c.x1, c.y1, c.x2 - c.x1, c.y2 - c.y1);
    EXPECT_EQ(sensor_region(cv::Size(c.w, c.h), c.s), region);
    cv::Mat frame = black(c.w, c.h);
    cv::rectangle(frame, cv::Rect(c.x1 + 5, c.y1 + 7, 30, 20), cv::Scalar::all(255), -1);
    // Outside the region: nothing detection may see.
    cv::rectangle(frame, cv::Rect(0, 0, c.w, 3), cv::Scalar::all(255), -1);
    const DetectionResult whole = detect_marker(frame, s);
    ASSERT_TRUE(whole.detected);
    for (const int margin : {0, 1, 4}) {
        SCOPED_TRACE(margin);
        const cv::Rect cut =
            (region + cv::Size(2 * margin, 2 * margin) - cv::Point(margin, margin)) &
            cv::Rect(0, 0, c.w, c.h);
        const cv::Mat part = frame(cut).clone();
        const DetectionResult r = detect_marker(part, cut.tl(), frame.size(), s);
        EXPECT_EQ(r.x1, whole.x1);
        EXPECT_EQ(r.y1, whole.y1);
        EXPECT_EQ(r.x2, whole.x2);
        EXPECT_EQ(r.y2, whole.y2);
        EXPECT_EQ(cv::norm(r.binary, whole.binary, cv::NORM_INF), 0.0);
        EXPECT_DOUBLE_EQ(r.area_ratio, whole.area_ratio);
        EXPECT_EQ(r.contours.size(), whole.contours.size());
        EXPECT_EQ(r.center, whole.center);
    }
    // A part that leaves a row of the region out cannot be read.
    const cv::Mat short_part = frame(region - cv::Size(0, 1)).clone();
    EXPECT_THROW(detect_marker(short_part, region.tl(), frame.size(), s), std::invalid_argument);
    EXPECT_THROW(
        detect_marker(frame(region).clone(), region.tl() + cv::Point(1, 0), frame.size(), s),
        std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Frames, RegionGeometry,
                         ::testing::Values(RegionCase{640, 480, 150, 245, 165, 395, 315},
                                           RegionCase{641, 480, 150, 245, 165, 395, 315},
                                           RegionCase{100, 80, 150, 0, 0, 100, 80},
                                           RegionCase{640, 100, 150, 245, 0, 395, 100},
                                           RegionCase{640, 480, 151, 244, 164, 395, 315}));

struct AreaCase {
    const char* name;
    int min_area_ratio;
    int blocks[3][4];  // x, y, w, h in region coordinates; w 0 ends the list
    int white;         // white pixels after the opening
    bool present;
};

class AreaTest : public ::testing::TestWithParam<AreaCase> {};

TEST_P(AreaTest, MarkerIsPresentOnlyAboveTheMinimumRatio) {
    const AreaCase c = GetParam();
    FrameSettings s = exact_settings();
    s.min_area_ratio = c.min_area_ratio;
    cv::Mat frame = black(640, 480);
    for (const auto& b : c.blocks)
        if (b[2] > 0)
            paint(frame, b[0], b[1], b[2], b[3]);
    const DetectionResult r = detect_marker(frame, s);
    EXPECT_DOUBLE_EQ(r.area_ratio, c.white / 22500.0);
    EXPECT_DOUBLE_EQ(r.min_ratio, c.min_area_ratio / 100.0);
    EXPECT_EQ(r.area_detected, c.present);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AreaTest,
    ::testing::Values(AreaCase{"exactly5percent", 5, {{10, 10, 45, 25}}, 1125, false},
                      AreaCase{"oneMore", 5, {{10, 10, 37, 30}, {100, 100, 4, 4}}, 1126, true},
                      AreaCase{"ratio0Empty", 0, {}, 0, false},
                      AreaCase{"ratio0OneSurvivor", 0, {{50, 50, 3, 3}}, 9, true},
                      AreaCase{"ratio0OnlyDots", 0, {{50, 50, 2, 2}, {80, 80, 2, 5}}, 0, false},
                      AreaCase{"ratio100Full", 100, {{0, 0, 150, 150}}, 22500, false}),
    [](const auto& info) { return info.param.name; });

TEST(MarkerDetector, OpeningServesOnlyTheAreaTest) {
    cv::Mat frame = black(640, 480);
    paint(frame, 20, 20, 3, 3);
    paint(frame, 100, 100, 2, 2);
    FrameSettings s = exact_settings();
    s.min_blob_area = 0;
    const DetectionResult r = detect_marker(frame, s);
    EXPECT_DOUBLE_EQ(r.area_ratio, 9.0 / 22500.0);  // the 2 x 2 square is opened away
    EXPECT_EQ(cv::countNonZero(r.binary), 13);      // binary stays unopened
    ASSERT_EQ(r.contours.size(), 2u);
    double areas = 0.0;
    for (const ContourEntry& c : r.contours)
        areas += c.area;
    EXPECT_DOUBLE_EQ(areas, 4.0 + 1.0);
}

TEST(MarkerDetector, DilationGrowsOnePixelToAFiveByFiveSquare) {
    cv::Mat frame = black(640, 480);
    paint(frame, 70, 70, 1, 1);
    FrameSettings s;
    s.threshold = 30;  // a lone pixel blurs to 35.9 and its neighbours to at most 23.9
    s.min_area_ratio = 0;
    s.min_blob_area = 0;

    const DetectionResult plain = detect_marker(frame, s);
    EXPECT_EQ(cv::countNonZero(plain.binary), 1);
    EXPECT_FALSE(plain.area_detected);
    ASSERT_EQ(plain.contours.size(), 1u);
    EXPECT_EQ(plain.contours[0].area, 0.0);
    EXPECT_FALSE(plain.detected);

    s.use_dilation = true;
    const DetectionResult r = detect_marker(frame, s);
    EXPECT_EQ(cv::countNonZero(r.binary), 25);
    EXPECT_DOUBLE_EQ(r.area_ratio, 25.0 / 22500.0);
    EXPECT_TRUE(r.area_detected);
    ASSERT_EQ(r.contours.size(), 1u);
    EXPECT_EQ(r.contours[0].area, 16.0);
    ASSERT_TRUE(r.center.has_value());
    EXPECT_EQ(*r.center, cv::Point(245 + 70, 165 + 70));
}

TEST(MarkerDetector, ContourAreaMustExceedMinBlobArea) {
    cv::Mat frame = black(640, 480);
    paint(frame, 20, 30, 10, 10);  // contour through pixel centres: 9 x 9 = 81
    FrameSettings s = exact_settings();
    s.min_blob_area = 81;
    DetectionResult r = detect_marker(frame, s);
    ASSERT_EQ(r.contours.size(), 1u);
    EXPECT_EQ(r.contours[0].area, 81.0);
    EXPECT_FALSE(r.contours[0].valid);
    EXPECT_FALSE(r.detected);
    EXPECT_FALSE(r.center.has_value());

    s.min_blob_area = 80;
    r = detect_marker(frame, s);
    EXPECT_TRUE(r.contours[0].valid);
    EXPECT_TRUE(r.detected);
    // Centroid 24.5, 34.5 truncated, then moved into frame coordinates.
    EXPECT_EQ(r.contours[0].cx_c, 24);
    EXPECT_EQ(r.contours[0].cy_c, 34);
    EXPECT_EQ(*r.center, cv::Point(245 + 24, 165 + 34));
}

TEST(MarkerDetector, LargestValidContourGivesTheCentreFirstWinsATie) {
    cv::Mat frame = black(640, 480);
    paint(frame, 10, 10, 6, 6);     // small: area 25
    paint(frame, 40, 20, 12, 12);   // area 121
    paint(frame, 90, 100, 12, 12);  // area 121
    FrameSettings s = exact_settings();
    s.min_blob_area = 10;
    const DetectionResult r = detect_marker(frame, s);
    ASSERT_EQ(r.contours.size(), 3u);
    int first_big = -1;
    for (int i = 0; i < 3; ++i)
        if (r.contours[i].area == 121.0 && first_big < 0)
            first_big = i;
    ASSERT_GE(first_big, 0);
    const ContourEntry& e = r.contours[first_big];
    EXPECT_EQ(*r.center, cv::Point(e.cx_c + 245, e.cy_c + 165));
}

TEST(MarkerDetector, PresenceAndCentreAreIndependent) {
    FrameSettings s = exact_settings();
    cv::Mat big = black(640, 480);
    paint(big, 40, 40, 40, 40);  // 1600 pixels, contour area 1521
    s.min_blob_area = 5000;
    DetectionResult r = detect_marker(big, s);
    EXPECT_TRUE(r.area_detected);
    EXPECT_FALSE(r.detected);
    EXPECT_FALSE(r.center.has_value());

    cv::Mat small = black(640, 480);
    paint(small, 40, 40, 10, 10);  // 100 pixels: 0.4 %
    s.min_blob_area = 50;
    r = detect_marker(small, s);
    EXPECT_FALSE(r.area_detected);
    EXPECT_TRUE(r.detected);
}

struct ModeCase {
    const char* name;
    const char* mode;
    int threshold;
    int ground;  // grey level of the whole frame
    int block;   // grey level of a 40 x 40 block in the region
    int white;   // expected white pixels of the binary image
};

class ThresholdMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ThresholdMode, PicksMarkerPixels) {
    const ModeCase c = GetParam();
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(c.ground));
    paint(frame, 50, 50, 40, 40, c.block);
    FrameSettings s;
    s.detect_mode = c.mode;
    s.threshold = c.threshold;
    const DetectionResult r = detect_marker(frame, s);
    EXPECT_EQ(cv::countNonZero(r.binary), c.white);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ThresholdMode,
    ::testing::Values(ModeCase{"reflectiveBright", "reflective", 90, 0, 255, 1600},
                      ModeCase{"blackTapeDark", "black_tape", 165, 255, 0, 1600},
                      ModeCase{"otherTextIsInverted", "Reflective", 165, 255, 0, 1600},
                      ModeCase{"threshold255NothingWhite", "reflective", 255, 255, 255, 0},
                      ModeCase{"invertedZeroOnlyBlack", "black_tape", 0, 255, 0, 36 * 36},
                      ModeCase{"invertedZeroGreyOne", "black_tape", 0, 1, 1, 0}),
    [](const auto& info) { return info.param.name; });

TEST(MarkerDetector, GuardsItsSettings) {
    cv::Mat frame = black(640, 480);
    paint(frame, 20, 20, 1, 1);
    FrameSettings s = exact_settings();
    s.threshold = 30;
    s.min_blob_area = -5;  // counts as 0: a contour of area 0 stays invalid
    const DetectionResult r = detect_marker(frame, s);
    EXPECT_EQ(r.min_blob, 0);
    ASSERT_EQ(r.contours.size(), 1u);
    EXPECT_FALSE(r.contours[0].valid);

    s.sensor_size_px = 0;
    EXPECT_THROW(detect_marker(frame, s), std::invalid_argument);
}

}  // namespace
}  // namespace velkarin
