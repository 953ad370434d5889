/*
 * Paints synthetic frames, passes them through a FrameProcessor and compares pixels, text masks
 * and counting fields with expected values. A test sets FrameSettings, starts the counter if it
 * measures, then sends frames in rising time order; the processor keeps counting state between
 * them, so an earlier frame often prepares the one under test. The normal view is drawn into the
 * given frame, so a test that needs the original keeps a clone; the test view is a separate
 * picture of the region. In a 640 x 480 frame the 150 pixel region starts at (245, 165).
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/detection/frame_processor.h"
#include "core/detection/marker_detector.h"
#include "tests/support/comma_locale.h"
#include "tests/support/temp_dir.h"

namespace velkarin {
namespace {

// Channels are in OpenCV's order: blue, green, red.
const cv::Vec3b YELLOW(0, 255, 255);
const cv::Vec3b GREEN(0, 255, 0);
const cv::Vec3b RED(0, 0, 255);
const cv::Vec3b ORANGE(0, 165, 255);
const cv::Vec3b CYAN(255, 255, 0);
const cv::Vec3b GREY(100, 100, 100);
const cv::Vec3b BLUE(255, 0, 0);

// A black 640 x 480 frame; with a marker, a white square centred on `centre`, 21 x 21 by
// default (the blur and threshold leave a 19 x 19 square with the same centroid).
cv::Mat scene(std::optional<cv::Point> centre, int half = 10) {
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(0));
    // An odd side puts the centre on a pixel: half = 10 covers centre - 10 to centre + 10, which
    // is 21 pixels.
    const int side = 2 * half + 1;
    if (centre)
        cv::rectangle(frame, cv::Rect(centre->x - half, centre->y - half, side, side),
                      cv::Scalar::all(255), -1);
    return frame;
}

FrameSettings example_settings() {
    FrameSettings s;
    s.marker_count = 2;
    s.wheel_diameter_cm = 40.0;
    s.sensor_size_px = 150;
    s.min_interval_ms = 30;
    // The region has 150 x 150 = 22,500 pixels, so 1 % is 225: 361 pixels pass and an 11 x 11 blob
    // (121) does not.
    s.min_area_ratio = 1;  // the 19 x 19 square (361 pixels) is a present marker
    return s;
}

// The pixels that putText would set for `text`, as a mask over an image of `size`.
cv::Mat text_mask(cv::Size size, const std::string& text, cv::Point origin, double scale,
                  int thickness) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    // putText's default line type does not smooth edges, so a mask pixel is either 0 or 255 and
    // the image can be compared by exact colour.
    cv::putText(mask, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(255), thickness);
    return mask;
}

// Every pixel of the text has the colour, or the blue of the region outline and crosshair,
// which are drawn later. Returns the number of pixels in the text's colour.
int expect_text(const cv::Mat& image, const std::string& text, cv::Point origin, double scale,
                const cv::Vec3b& colour, int thickness) {
    const cv::Mat mask = text_mask(image.size(), text, origin, scale, thickness);
    int pixels = 0;
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x)
            if (mask.at<uchar>(y, x) != 0) {
                const cv::Vec3b found = image.at<cv::Vec3b>(y, x);
                if (found == colour) {
                    ++pixels;
                } else if (found != BLUE) {
                    ADD_FAILURE() << "text '" << text << "' pixel (" << x << ", " << y
                                  << ") has another colour";
                    // Stops at the first wrong pixel, so a misplaced text gives one failure
                    // instead of hundreds. Callers also check that the count is above 0, because a
                    // text hidden wholly under blue would otherwise pass.
                    return pixels;
                }
            }
    return pixels;
}

// The colours of the pixels that differ between two images of the same size.
std::vector<cv::Vec3b> changed_colours(const cv::Mat& before, const cv::Mat& after) {
    // Each colour is listed once, in the order in which a row by row scan meets it. A pixel
    // painted in the colour it already had does not show up here.
    std::vector<cv::Vec3b> colours;
    for (int y = 0; y < before.rows; ++y)
        for (int x = 0; x < before.cols; ++x) {
            const cv::Vec3b c = after.at<cv::Vec3b>(y, x);
            if (c != before.at<cv::Vec3b>(y, x) &&
                std::find(colours.begin(), colours.end(), c) == colours.end())
                colours.push_back(c);
        }
    return colours;
}

void expect_outline_and_crosshair(const cv::Mat& image) {
    // In order: two opposite corners, a point on the top edge, one on the left edge, one on the
    // horizontal line y = 240 and one on the vertical line x = 320. The corner (395, 315) is 245 +
    // 150 and 165 + 150, one past the region's last pixel, and is part of the outline.
    for (const cv::Point p : {cv::Point(245, 165), cv::Point(395, 315), cv::Point(300, 165),
                              cv::Point(245, 200), cv::Point(260, 240), cv::Point(320, 180)})
        EXPECT_EQ(image.at<cv::Vec3b>(p), BLUE) << p;
}

// One frame of a sequence: its time in seconds after the start of measurement, and the marker's
// centre, or nullopt for a frame without a marker.
struct Step {
    char name;
    double time;
    std::optional<cv::Point> centre;
};

TEST(FrameAnnotator, WorkedExampleInTheNormalView) {
    const std::vector<Step> steps = {
        {'A', 0.10, cv::Point(330, 240)}, {'B', 0.13, cv::Point(330, 240)},
        {'C', 0.40, std::nullopt},        {'D', 0.43, std::nullopt},
        {'E', 1.50, cv::Point(300, 200)}, {'F', 1.60, std::nullopt},
        {'G', 3.00, cv::Point(320, 180)}, {'H', 3.02, cv::Point(320, 220)},
        {'I', 3.05, cv::Point(321, 300)}, {'J', 3.10, std::nullopt},
        {'K', 3.13, std::nullopt}};
    const FrameSettings settings = example_settings();
    const double start = 1000.0;
    // One processor serves all the steps, since the expected overlay of a frame depends on the
    // frames before it.
    FrameProcessor processor;
    processor.counter().start_measurement(start);
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string("frame ") + s.name);
        const cv::Mat original = scene(s.centre);
        cv::Mat frame = original.clone();
        const cv::Mat shown = processor.process_image(frame, settings, true, start + s.time, 30.0);
        ASSERT_EQ(shown.data, frame.data);  // drawn in place
        // The clone keeps the untouched picture; without it there would be nothing to compare with
        // after drawing in place.
        const std::vector<cv::Vec3b> colours = changed_colours(original, shown);

        switch (s.name) {
            case 'A':
            case 'B':
                EXPECT_GT(expect_text(shown, "WAIT CLEAR...", {245, 205}, 0.5, ORANGE, 2), 0);
                // Orange alone means that a held frame gets no outline, no crosshair and no dot.
                EXPECT_EQ(colours, std::vector<cv::Vec3b>{ORANGE});
                break;
            case 'E':
                // at() takes the row first, so this is x = 303, y = 202: 3 right of and 2 below
                // the centre. That is still inside the dot but off the crosshair, which runs
                // through the centres of G and H at x = 320 and would show blue there.
                EXPECT_EQ(shown.at<cv::Vec3b>(202, 303), YELLOW);
                EXPECT_GT(expect_text(shown, "READY...", {245, 155}, 0.5, GREEN, 2), 0);
                break;
            case 'G':
                EXPECT_EQ(shown.at<cv::Vec3b>(182, 323), RED);
                EXPECT_GT(expect_text(shown, "DETECTED", {245, 155}, 0.5, GREEN, 2), 0);
                break;
            case 'H':
                EXPECT_EQ(shown.at<cv::Vec3b>(222, 323), GREY);
                EXPECT_GT(expect_text(shown, "WAIT...", {245, 155}, 0.5, GREEN, 2), 0);
                break;
            case 'I':
                EXPECT_EQ(shown.at<cv::Vec3b>(302, 324), RED);
                // The centre is x = 321, so the ring's right and left ends are 321 + 8 = 329 and
                // 321 - 8 = 313.
                EXPECT_EQ(shown.at<cv::Vec3b>(300, 329), CYAN);  // ring of radius 8
                EXPECT_EQ(shown.at<cv::Vec3b>(300, 313), CYAN);
                EXPECT_GT(expect_text(shown, "DETECTED", {245, 155}, 0.5, GREEN, 2), 0);
                break;
            default:  // C, D, F, J, K: outline and crosshair only
                EXPECT_EQ(colours, std::vector<cv::Vec3b>{BLUE});
        }
        if (s.name == 'A' || s.name == 'B') {
            EXPECT_NE(shown.at<cv::Vec3b>(315, 395), BLUE);
        } else {
            expect_outline_and_crosshair(shown);
        }
    }
    // G and I; E falls in the warm-up and H comes too soon after G.
    EXPECT_EQ(processor.counter().fields().sensor_count, 2);
}

// The third argument of process_image is false and the measurement is never started, so the
// overlays are drawn while the fields must keep the values they have in a new processor.
TEST(FrameAnnotator, NotMeasuringShowsReadyAndChangesNoCountingField) {
    FrameProcessor processor;
    const cv::Mat original = scene(cv::Point(330, 240));
    cv::Mat frame = original.clone();
    const cv::Mat shown = processor.process_image(frame, example_settings(), false, 1000.0, 30.0);
    EXPECT_GT(expect_text(shown, "READY", {245, 155}, 0.5, CYAN, 2), 0);
    EXPECT_EQ(shown.at<cv::Vec3b>(243, 330), CYAN);  // the dot; its centre lies on a line
    EXPECT_EQ(shown.at<cv::Vec3b>(240, 330), BLUE);
    expect_outline_and_crosshair(shown);
    EXPECT_THAT(changed_colours(original, shown), ::testing::UnorderedElementsAre(CYAN, BLUE));

    const CountingFields& f = processor.counter().fields();
    EXPECT_EQ(f.sensor_count, 0);
    EXPECT_FALSE(f.is_marker_in_roi);
    EXPECT_FALSE(f.last_center.has_value());
    EXPECT_EQ(f.stuck_start_time, 0.0);
}

TEST(FrameAnnotator, StuckWarningAndMarkerWithoutCentre) {
    FrameSettings settings = example_settings();
    // Larger than the whole region of 22,500 pixels, so no contour can qualify. The marker is
    // still present by its share of white pixels, which does not depend on contours.
    settings.min_blob_area = 100000;  // no contour gives a centre
    FrameProcessor processor;
    processor.counter().start_measurement(1000.0);
    cv::Mat frame = scene(std::nullopt);
    // An empty frame first, to end the wait for a clear region; otherwise the later frames would
    // show "WAIT CLEAR..." instead.
    processor.process_image(frame, settings, true, 1000.25, 30.0);
    for (const double t : {1003.0, 1003.5, 1004.0}) {
        frame = scene(cv::Point(300, 200));
        processor.process_image(frame, settings, true, t, 30.0);
    }
    // The marker has been in the region since 1003.0, so by 1004.75 it has stayed for 1.75 s. The
    // three texts have different baselines (225, 185 and 155) and must all appear on this one
    // frame.
    frame = scene(cv::Point(300, 200));
    const cv::Mat shown = processor.process_image(frame, settings, true, 1004.75, 30.0);
    EXPECT_GT(expect_text(shown, "STUCK! (Bright Background)", {245, 225}, 0.5, RED, 2), 0);
    EXPECT_GT(expect_text(shown, "FAST!", {245, 185}, 0.5, YELLOW, 2), 0);
    EXPECT_GT(expect_text(shown, "DETECTED", {245, 155}, 0.5, GREEN, 2), 0);
}

// The ring follows the contour's centre, while the dot, the text and the count follow the area
// test. This frame passes the first and fails the second, so it must show a ring and nothing else
// beside the blue lines.
TEST(FrameAnnotator, JumpRingOnAFrameWhoseAreaTestFailed) {
    FrameProcessor processor;
    processor.counter().start_measurement(1000.0);
    const FrameSettings settings = example_settings();
    cv::Mat frame = scene(std::nullopt);
    processor.process_image(frame, settings, true, 1000.25, 30.0);
    frame = scene(cv::Point(300, 200));
    // Gives the centre from which the jump is measured, and the single count expected at the end.
    processor.process_image(frame, settings, true, 1003.0, 30.0);
    // 80 pixels on, a blob of 11 x 11 pixels: a valid contour, but below 1 % of the region.
    const cv::Mat original = scene(cv::Point(380, 200), 6);
    frame = original.clone();
    const cv::Mat shown = processor.process_image(frame, settings, true, 1003.25, 30.0);
    // The ring's right and left ends: 380 + 8 and 380 - 8 on the row of the centre.
    EXPECT_EQ(shown.at<cv::Vec3b>(200, 388), CYAN);
    EXPECT_EQ(shown.at<cv::Vec3b>(200, 372), CYAN);
    EXPECT_THAT(changed_colours(original, shown), ::testing::UnorderedElementsAre(CYAN, BLUE));
    EXPECT_FALSE(processor.counter().fields().is_marker_in_roi);
    EXPECT_EQ(processor.counter().fields().sensor_count, 1);
}

TEST(FrameAnnotator, FpsTextIsRoundedToOneDecimal) {
    FrameSettings settings = example_settings();
    settings.show_fps = true;
    FrameProcessor processor;
    cv::Mat frame = scene(std::nullopt);
    // 29.97 rounds up to 30.0, and the zero after the point has to stay.
    const cv::Mat shown = processor.process_image(frame, settings, false, 1000.0, 29.97);
    EXPECT_GT(expect_text(shown, "FPS: 30.0", {10, 30}, 1.0, YELLOW, 2), 0);
}

class FrameAnnotatorLocale : public testing::TempDirTest {};

// Qt sets the C library's locale from the user's environment: the overlays keep their ".".
TEST_F(FrameAnnotatorLocale, NumbersUseAPointUnderACommaLocale) {
    FrameSettings settings = example_settings();
    settings.show_fps = true;
    FrameSettings test_view = settings;
    test_view.test_mode = true;
    // A new processor for each picture, so that the four differ in locale and view but not in
    // counting state.
    const auto draw = [](const FrameSettings& s) {
        FrameProcessor processor;
        cv::Mat frame = scene(cv::Point(320, 240));
        return processor.process_image(frame, s, false, 1000.0, 29.97);
    };
    const cv::Mat frame_in_c = draw(settings);
    const cv::Mat view_in_c = draw(test_view);
    ASSERT_TRUE(testing::use_comma_locale(dir));
    const cv::Mat frame_in_comma = draw(settings);
    const cv::Mat view_in_comma = draw(test_view);
    // Goes back before the checks: the pictures are already drawn, and the locale would otherwise
    // reach later tests of the same process.
    testing::restore_c_locale();
    EXPECT_GT(expect_text(frame_in_comma, "FPS: 30.0", {10, 30}, 1.0, YELLOW, 2), 0);
    // NORM_INF is the largest difference of any channel, so 0 means that the pictures agree in
    // every pixel.
    EXPECT_EQ(cv::norm(frame_in_c, frame_in_comma, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(view_in_c, view_in_comma, cv::NORM_INF), 0.0);
}

// Two processors get the same frames at the same times, one with the test view and one without.
// Their counting fields must agree after every frame, not just at the end, so that choosing a view
// cannot alter a measurement.
TEST(FrameAnnotator, TestViewLeavesTheFrameAloneAndCountsAsUsual) {
    FrameSettings on = example_settings();
    on.test_mode = true;
    on.show_fps = true;
    const FrameSettings off = example_settings();
    FrameProcessor with_view;
    FrameProcessor without_view;
    with_view.counter().start_measurement(1000.0);
    without_view.counter().start_measurement(1000.0);
    const std::vector<Step> steps = {{'A', 0.10, cv::Point(330, 240)},
                                     {'C', 0.40, std::nullopt},
                                     {'G', 3.00, cv::Point(320, 180)},
                                     {'J', 3.10, std::nullopt},
                                     {'I', 3.20, cv::Point(321, 300)}};
    for (const Step& s : steps) {
        const cv::Mat original = scene(s.centre);
        cv::Mat frame = original.clone();
        const cv::Mat shown = with_view.process_image(frame, on, true, 1000.0 + s.time, 30.0);
        EXPECT_EQ(shown.size(), cv::Size(150, 150));
        EXPECT_EQ(cv::norm(frame, original, cv::NORM_INF), 0.0) << s.name;
        // The normal view draws into its frame, so it gets its own clone and leaves the check
        // above unaffected.
        cv::Mat other = original.clone();
        without_view.process_image(other, off, true, 1000.0 + s.time, 30.0);
        const CountingFields& a = with_view.counter().fields();
        const CountingFields& b = without_view.counter().fields();
        EXPECT_EQ(a.sensor_count, b.sensor_count);
        EXPECT_EQ(a.is_marker_in_roi, b.is_marker_in_roi);
        EXPECT_EQ(a.last_center, b.last_center);
        EXPECT_EQ(a.stuck_start_time, b.stuck_start_time);
        EXPECT_EQ(a.wait_for_clear, b.wait_for_clear);
    }
    EXPECT_EQ(with_view.counter().fields().sensor_count, 2);
}

// The square starts at (5, 5) and its side is the root of the minimum area. For 100 the side is 10
// and the far corner 5 + 10 = 15; for 50 the root is about 7.07, so the corner is at 12; for 0 it
// is a single pixel. The text's baseline lies 12 pixels below the far corner: 15 + 12 = 27.
struct SquareCase {
    int min_blob_area;
    cv::Point far_corner;
    cv::Point min_area_text;
};

class TestViewSquare : public ::testing::TestWithParam<SquareCase> {};

TEST_P(TestViewSquare, ShowsTheMinimumArea) {
    const SquareCase c = GetParam();
    FrameSettings settings = example_settings();
    settings.test_mode = true;
    settings.min_blob_area = c.min_blob_area;
    FrameProcessor processor;
    cv::Mat frame = scene(std::nullopt);
    const cv::Mat view = processor.process_image(frame, settings, false, 1000.0, 30.0);
    EXPECT_EQ(view.at<cv::Vec3b>(5, 5), YELLOW);
    EXPECT_EQ(view.at<cv::Vec3b>(c.far_corner), YELLOW);
    EXPECT_EQ(view.at<cv::Vec3b>(5, c.far_corner.x), YELLOW);
    // One pixel beyond the far corner is black, so the square is no larger than expected.
    EXPECT_EQ(view.at<cv::Vec3b>(c.far_corner.y + 1, c.far_corner.x + 1), cv::Vec3b(0, 0, 0));
    // A black pixel inside shows an outline rather than a filled square. An area of 0 gives one
    // pixel, which has no inside.
    if (c.far_corner.x > 6) {
        EXPECT_EQ(view.at<cv::Vec3b>(7, 7), cv::Vec3b(0, 0, 0));
    }
    EXPECT_GT(expect_text(view, "MinArea", c.min_area_text, 0.4, YELLOW, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(MinBlobArea, TestViewSquare,
                         ::testing::Values(SquareCase{0, {5, 5}, {5, 17}},
                                           SquareCase{50, {12, 12}, {5, 24}},
                                           SquareCase{100, {15, 15}, {5, 27}}));

TEST(FrameAnnotator, TestViewRatioTextAndContours) {
    FrameSettings settings = example_settings();
    settings.test_mode = true;
    settings.threshold = 90;  // keeps painted rectangles exact
    settings.min_area_ratio = 5;
    FrameProcessor processor;

    cv::Mat frame = scene(std::nullopt);
    cv::Mat view = processor.process_image(frame, settings, false, 1000.0, 30.0);
    // Nothing is white, so the ratio is below the 5 % minimum and the text is red; above the
    // minimum it is green.
    EXPECT_GT(expect_text(view, "Ratio: 0.0% (>5%)", {5, 125}, 0.4, RED, 1), 0);

    // 30 x 40 = 1,200 pixels: 5.3 %, present. A small 4 x 4 block is an invalid contour.
    cv::rectangle(frame, cv::Rect(245 + 90, 165 + 20, 30, 40), cv::Scalar::all(255), -1);
    cv::rectangle(frame, cv::Rect(245 + 40, 165 + 60, 4, 4), cv::Scalar::all(255), -1);
    // The same frame can be used again because the test view drew nothing into it: it holds just
    // the two rectangles. The ratio counts the white pixels of both, valid contour or not: 1,200 +
    // 16 = 1,216 of 22,500 is 5.4 %.
    view = processor.process_image(frame, settings, false, 1000.0, 30.0);
    EXPECT_GT(expect_text(view, "Ratio: 5.4% (>5%)", {5, 125}, 0.4, GREEN, 1), 0);
    // View coordinates have the region's corner as origin, so the large rectangle starts at x =
    // 90, y = 20 and the small one at x = 40, y = 60.
    EXPECT_EQ(view.at<cv::Vec3b>(20, 90), GREEN);  // valid contour, thickness 2
    EXPECT_EQ(view.at<cv::Vec3b>(40, 90), GREEN);
    EXPECT_EQ(view.at<cv::Vec3b>(60, 40), RED);  // invalid contour, thickness 1
    EXPECT_EQ(view.at<cv::Vec3b>(61, 41), cv::Vec3b(255, 255, 255));
    // Label "A:1131" (29 x 39 through the pixel centres) 10 pixels above the centroid.
    EXPECT_GT(expect_text(view, "A:1131", {104, 29}, 0.4, GREEN, 1), 0);
}

// While the counter waits for a clear region, the normal view shows the waiting text alone. The
// test view must still have its square, ratio and contours.
TEST(FrameAnnotator, HeldFrameShowsTheCompleteTestView) {
    FrameSettings settings = example_settings();
    settings.test_mode = true;
    FrameProcessor processor;
    processor.counter().start_measurement(1000.0);
    const cv::Mat original = scene(cv::Point(330, 240));
    cv::Mat frame = original.clone();
    const cv::Mat view = processor.process_image(frame, settings, true, 1000.1, 30.0);
    EXPECT_TRUE(processor.counter().fields().wait_for_clear);
    EXPECT_EQ(view.size(), cv::Size(150, 150));
    // The far corner that a minimum area of 50 gives in TestViewSquare.
    EXPECT_EQ(view.at<cv::Vec3b>(12, 12), YELLOW);
    EXPECT_GT(expect_text(view, "Ratio: 1.6% (>1%)", {5, 125}, 0.4, GREEN, 1), 0);
    // The marker's centre is (330 - 245, 240 - 165) = (85, 75) in the view, and its 19 x 19 square
    // reaches 9 pixels each way, so its top left corner is x = 76, y = 66.
    EXPECT_EQ(view.at<cv::Vec3b>(66, 76), GREEN);  // the marker's contour
    EXPECT_EQ(cv::norm(frame, original, cv::NORM_INF), 0.0);
}

TEST(FrameAnnotator, ClippedRegionKeepsNominalOffsets) {
    FrameSettings settings = example_settings();
    FrameProcessor processor;
    // The frame is lower than the region: centred on y = 50, the region would start at -25, so it
    // is cut to rows 0 to 99. The horizontal line stays 75 below the cut top, not in the middle of
    // what is left.
    cv::Mat frame(100, 640, CV_8UC3, cv::Scalar::all(0));
    const cv::Mat shown = processor.process_image(frame, settings, false, 1000.0, 30.0);
    EXPECT_EQ(shown.at<cv::Vec3b>(75, 300), BLUE);  // horizontal line at y1 + 75
    EXPECT_EQ(shown.at<cv::Vec3b>(50, 320), BLUE);  // vertical line at x1 + 75

    settings.test_mode = true;
    const cv::Mat view = processor.process_image(frame, settings, false, 1000.0, 30.0);
    EXPECT_EQ(view.size(), cv::Size(150, 100));
}

// The picture is black and white, with equal channels, so turning it to grey loses nothing and the
// results can be compared exactly.
TEST(FrameProcessor, GreyFourChannelAndSixteenBitFramesAreProcessedAsTheirBgrForm) {
    const FrameSettings settings = example_settings();
    const cv::Mat bgr = scene(cv::Point(320, 240));
    const auto process = [&settings](const cv::Mat& frame) {
        FrameProcessor processor;
        processor.counter().start_measurement(1000.0);
        cv::Mat copy = frame.clone();
        const cv::Mat shown = processor.process_image(copy, settings, true, 1000.1, 0.0);
        return std::make_pair(shown, processor.counter().fields().wait_for_clear);
    };
    const auto [expected, expected_wait] = process(bgr);
    // Without this, frames in which no marker was seen at all could agree with each other and
    // pass.
    ASSERT_TRUE(expected_wait);  // the marker in the region was seen
    cv::Mat grey, bgra, sixteen_bit;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    // 255 x 257 = 65,535, so white in 8 bits becomes white in 16 bits.
    bgr.convertTo(sixteen_bit, CV_16UC3, 257.0);
    for (const cv::Mat& frame : {grey, bgra, sixteen_bit}) {
        SCOPED_TRACE(frame.type());
        const auto [shown, wait] = process(frame);
        ASSERT_EQ(shown.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(shown, expected, cv::NORM_INF), 0.0);
        EXPECT_EQ(wait, expected_wait);
    }
    // A kind that no conversion covers is still refused.
    cv::Mat two_channels(480, 640, CV_8UC2, cv::Scalar::all(0));
    FrameProcessor processor;
    EXPECT_THROW(processor.process_image(two_channels, settings, false, 1000.0, 0.0),
                 std::invalid_argument);
}

TEST(FrameProcessor, SensorSizeBelowOneShowsTheFrameAsItIs) {
    FrameProcessor processor;
    processor.counter().start_measurement(1000.0);
    FrameSettings settings = example_settings();
    cv::Mat frame = scene(std::nullopt);
    // Ends the wait for a clear region and shows, by the blue corner, that this processor does
    // draw when the size is valid.
    processor.process_image(frame, settings, true, 1000.1, 30.0);
    EXPECT_EQ(frame.at<cv::Vec3b>(165, 245), BLUE);

    settings.sensor_size_px = 0;
    const cv::Mat original = scene(cv::Point(330, 240));
    frame = original.clone();
    const cv::Mat shown = processor.process_image(frame, settings, true, 1000.2, 30.0);
    // With no region there is nothing to draw and nothing to detect: the same buffer comes back
    // unchanged, and the marker painted in it does not reach the counting fields.
    EXPECT_EQ(shown.data, frame.data);
    EXPECT_EQ(cv::norm(frame, original, cv::NORM_INF), 0.0);
    EXPECT_FALSE(processor.counter().fields().wait_for_clear);  // the first frame cleared it
    EXPECT_FALSE(processor.counter().fields().is_marker_in_roi);
}

// The pixels of one colour: where they are, and how many.
struct ColourSpread {
    cv::Rect box;
    int pixels = 0;
};
ColourSpread spread_of(const cv::Mat& image, const cv::Vec3b& colour) {
    cv::Mat mask;
    // Equal lower and upper bounds select exactly one colour. If no pixel has it, the box is empty
    // and the count 0.
    cv::inRange(image, cv::Scalar(colour[0], colour[1], colour[2]),
                cv::Scalar(colour[0], colour[1], colour[2]), mask);
    return {cv::boundingRect(mask), cv::countNonZero(mask)};
}

// A frame shown from its part and its scaled picture is annotated where the whole picture's
// overlays land once the annotated whole picture is scaled as the window scales it (nearest
// neighbour), with lines as wide as that scaling leaves them (at least 1 pixel), and the
// counting is the whole frame's.
TEST(FrameProcessor, ScaledPictureIsAnnotatedWhereTheWholePicturesOverlaysLandAfterScaling) {
    FrameSettings settings = example_settings();
    settings.show_fps = true;
    const cv::Size whole_size(1280, 960);
    for (const double scale : {0.5, 0.75, 0.375}) {
        SCOPED_TRACE(scale);
        // The three scales give whole sizes (640 x 480, 960 x 720 and 480 x 360), so the casts
        // drop nothing.
        const cv::Size shown_size(static_cast<int>(whole_size.width * scale),
                                  static_cast<int>(whole_size.height * scale));
        FrameProcessor whole_processor;
        FrameProcessor scaled_processor;
        whole_processor.counter().start_measurement(1.0);
        scaled_processor.counter().start_measurement(1.0);
        // The frame without a marker ends the wait for a clear region; the second, 0.5 s after the
        // start, brings the dot and "READY...".
        for (const auto& [time, marker] : {std::pair{1.1, false}, std::pair{1.5, true}}) {
            cv::Mat whole(whole_size, CV_8UC3, cv::Scalar(40, 60, 80));
            if (marker)
                cv::rectangle(whole, cv::Rect(630, 470, 21, 21), cv::Scalar::all(255), -1);
            const cv::Rect region = sensor_region(whole_size, settings.sensor_size_px);
            // The region's clone and the scaled picture must be taken before the whole frame is
            // processed, since that call draws into the whole frame and its overlays would end up
            // in both inputs.
            ScaledFrame scaled{whole(region).clone(), region.tl(), whole_size, {}};
            cv::resize(whole, scaled.shown, shown_size, 0, 0, cv::INTER_NEAREST);

            cv::Mat annotated_whole =
                whole_processor.process_image(whole, settings, true, time, 29.97);
            const cv::Mat annotated =
                scaled_processor.process_image(scaled, settings, true, time, 29.97);
            EXPECT_EQ(annotated.data, scaled.shown.data);
            const CountingFields& got_fields = scaled_processor.counter().fields();
            const CountingFields& want_fields = whole_processor.counter().fields();
            EXPECT_EQ(got_fields.is_marker_in_roi, want_fields.is_marker_in_roi);
            EXPECT_EQ(got_fields.wait_for_clear, want_fields.wait_for_clear);
            EXPECT_EQ(got_fields.last_center.has_value(), want_fields.last_center.has_value());
            if (!marker)
                continue;
            cv::Mat expected;
            // Nearest neighbour copies pixels without mixing them, so the overlay colours stay
            // exact and spread_of can find them.
            cv::resize(annotated_whole, expected, shown_size, 0, 0, cv::INTER_NEAREST);
            // The outline and crosshair, "READY..." and the warm-up's dot with the FPS text.
            for (const cv::Vec3b& colour : {BLUE, GREEN, YELLOW}) {
                SCOPED_TRACE(::testing::Message() << colour);
                const ColourSpread want = spread_of(expected, colour);
                const ColourSpread got = spread_of(annotated, colour);
                ASSERT_GT(want.pixels, 0);
                EXPECT_NEAR(got.box.x, want.box.x, 2);
                EXPECT_NEAR(got.box.y, want.box.y, 2);
                EXPECT_NEAR(got.box.br().x, want.box.br().x, 2);
                EXPECT_NEAR(got.box.br().y, want.box.br().y, 2);
                EXPECT_GE(got.pixels, want.pixels / 2);
                EXPECT_LE(got.pixels, want.pixels * 2);
            }
        }
    }
}

}  // namespace
}  // namespace velkarin
