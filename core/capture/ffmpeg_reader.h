#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "core/capture/frame_reader.h"

namespace velkarin {

// How many threads decode a video stream of `width` x `height` pixels at `fps` frames a
// second (0 when the stream does not say): one, the worker thread itself, up to 1920 x 1080 at
// 60 frames a second, which one core decodes in a fraction of real time; the picture is then
// still in that core's cache when the worker converts it, and frame threads cost more CPU in
// all (they wait on each other and pass each picture between cores). Larger or faster streams
// get one thread per core, as OpenCV's capture gives them, at most 16. Any thread.
int decoder_threads(int width, int height, double fps);

// Reads a network stream or a video file with FFmpeg's libraries directly (libavformat,
// libavcodec, libswscale): the capture worker's reader for every source given as text. Each
// blocking call of the libraries is bounded through their interrupt callback: the open by the
// caller's limit, each read by READ_LIMIT_S, and both end at once when the worker's `running`
// flag is cleared. Created, opened, read and destroyed on the worker thread.
class FfmpegReader : public FrameReader {
public:
    // The longest a read may wait for the next packet of a source that has gone silent.
    static constexpr double READ_LIMIT_S = 5.0;

    enum class OpenResult {
        opened,
        failed,       // the source did not open (refused, not found, timed out, stopped)
        unsupported,  // it opened, but holds no video stream that this reader decodes
    };

    // `running` is the worker's flag; it must outlive the reader.
    explicit FfmpegReader(const std::atomic<bool>& running);
    ~FfmpegReader() override;
    FfmpegReader(const FfmpegReader&) = delete;
    FfmpegReader& operator=(const FfmpegReader&) = delete;

    // Opens `url` with the RTSP transport of `transport_mode` ("udp" exactly selects UDP,
    // anything else TCP) and the socket timeout of ffmpeg_capture_options, and prepares the
    // decoder of its best video stream. Returns within `limit_s` seconds, sooner when `running`
    // is cleared. Called once.
    OpenResult open(const std::string& url, std::string_view transport_mode, double limit_s);

    // True once `open` has returned `opened`.
    bool is_open() override;
    // Decodes the next frame of the video stream and converts it to BGR as OpenCV's FFmpeg
    // capture does (SWS_BICUBIC at the same size), so the pixels are the same. With
    // `needs.sensor_size_px` at least 1 it converts only the sensor region widened to whole
    // chroma samples (an even start and end for 4:2:0), the same way: a part whose pixels are
    // the whole conversion's. With a display area too, the part comes with the picture at the
    // size it is shown at, scaled from the decoded samples as the window scales the whole
    // conversion: in a block of `needs.memory` as 32-bit pixels where it has one free, at any
    // scale, else as BGR where the picture is shrunk; else (an enlarged picture without a
    // block, a packed format, the smooth scaling) the whole picture alone. After the end of the
    // stream, an error or READ_LIMIT_S without a packet it drains the decoder, then every read
    // returns false.
    bool read(CapturedFrame& frame, const FrameNeeds& needs) override;
    // The frame's best-effort timestamp counted from the stream's start, as OpenCV's
    // CAP_PROP_POS_MSEC gives it.
    double position_ms() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkarin
