// A program that does not find OpenCV's capture module (built without the run path that names
// the module's folder): a camera, and a video that FFmpeg's libraries open but do not decode,
// fail with the loader's reason as the worker's error instead of ending the program, and a
// video they decode still plays.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "capture_test_support.h"
#include "core/capture/video_thread.h"

using namespace velkarin;
using namespace velkarin::testing;

namespace {

constexpr const char* MISSING_TEXT = "エラー発生: OpenCVのキャプチャを読み込めません (";

// Starts a worker on `source` and waits for its failure text.
std::string failure_of(CaptureSource source) {
    VideoThread worker(std::move(source), "tcp", Decoding::ffmpeg);
    worker.start();
    EXPECT_TRUE(wait_until([&] { return !worker.connect_error().empty(); }, 15.0));
    const std::string error = worker.connect_error();
    worker.stop();
    return error;
}

}  // namespace

TEST(MissingOpenCvModule, SourcesThatNeedItFailWithTheReasonAndOthersStillPlay) {
    ASSERT_TRUE(std::getenv("LD_LIBRARY_PATH") == nullptr)
        << "a library path may lead the loader to the module";
    for (const CaptureSource& source :
         {CaptureSource(DeviceNumber{"0"}),
          CaptureSource(encoded_video("monob.mkv", "-c:v png -pix_fmt monob"))}) {
        const std::string error = failure_of(source);
        EXPECT_EQ(error.rfind(MISSING_TEXT, 0), 0u) << error;
        EXPECT_NE(error.find("libvelkarin-opencv-capture"), std::string::npos) << error;
    }

    VideoThread worker(test_video(1), "tcp", Decoding::ffmpeg);
    worker.start();
    EXPECT_TRUE(wait_until([&] { return worker.newest_frame_id() >= 30; }, 15.0));
    worker.stop();
}
