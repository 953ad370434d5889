#include "core/capture/ffmpeg_reader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "core/capture/byte_gather.h"
#include "core/capture/capture_options.h"
#include "core/capture/yuv_to_bgr.h"
#include "core/detection/marker_detector.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace velkarin {

namespace {

using Clock = std::chrono::steady_clock;

// Pixels of room past the end of each converted row (see bgr_with_slack).
constexpr int ROW_SLACK_PX = 32;

// As many decoding threads as OpenCV's FFmpeg capture gives a decoder.
constexpr unsigned MAX_DECODER_THREADS = 16;
// The largest pixel rate decoded on the worker thread alone: 1920 x 1080 at 60 frames a second.
constexpr double ONE_THREAD_PIXELS_PER_S = 1920.0 * 1080.0 * 60.0;
// The frame rate assumed for a stream that does not give its own.
constexpr double ASSUMED_FPS = 30.0;

Clock::time_point after(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The libraries' own messages go to standard error; like OpenCV's capture, only errors (no
// message of that level quotes the source).
void quiet_library_log() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// A decoded picture this reader converts: one that swscale reads and that is stored in whole
// bytes in memory (no hardware surfaces, no bit-packed formats).
bool decodable(AVPixelFormat format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    return descriptor != nullptr &&
           (descriptor->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)) == 0 &&
           sws_isSupportedInput(format) > 0;
}

// How a picture is made at a smaller size with exactly the pixels that nearest-neighbour scaling
// of its whole conversion gives. The converter turns a 4:2:0 or 4:2:2 picture into pixels
// through a routine of its own whose arithmetic YuvToBgr reproduces, so each shown pixel is
// converted straight from the samples it is made of (`direct`). That routine takes only
// pictures of even height: one of odd height takes the general routine, which interpolates the
// chroma samples, so it is not picked. A 4:4:4 picture takes the general routine either way:
// its samples are picked into a picture of the shown size, which that routine then converts.
// `format` is AV_PIX_FMT_NONE for the decoded pictures that are not picked.
struct Picking {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    bool direct = false;
};
Picking picking_for(AVPixelFormat decoded, int height) {
    switch (decoded) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
            if (height % 2 != 0)
                return {};
            return {decoded, true};
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUVJ444P:
            return {decoded, false};
        default:
            return {};
    }
}

// The converter's arithmetic for pictures of `format`, from its colour-space details for
// that format (the defaults, as OpenCV's capture leaves them).
YuvToBgr converter_arithmetic(AVPixelFormat format) {
    SwsContext* context = sws_getContext(2, 2, format, 2, 2, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr,
                                         nullptr, nullptr);
    if (context == nullptr)
        throw std::bad_alloc();
    const YuvToBgr arithmetic = YuvToBgr::of(*context);
    sws_freeContext(context);
    return arithmetic;
}

// A BGR image of `size` whose rows have room for the converter's vector code, which may write
// a few pixels past a row's end.
cv::Mat bgr_with_slack(cv::Size size) {
    const cv::Mat rows(size.height, size.width + ROW_SLACK_PX, CV_8UC3);
    return rows.colRange(0, size.width);
}

}  // namespace

int decoder_threads(int width, int height, double fps) {
    const double pixels_per_s =
        static_cast<double>(width) * height * (fps > 0.0 ? fps : ASSUMED_FPS);
    if (pixels_per_s <= ONE_THREAD_PIXELS_PER_S)
        return 1;
    return static_cast<int>(
        std::clamp(std::thread::hardware_concurrency(), 1u, MAX_DECODER_THREADS));
}

struct FfmpegReader::Impl {
    explicit Impl(const std::atomic<bool>& worker_running) : running(worker_running) {}
    ~Impl() {
        sws_freeContext(scaler);
        sws_freeContext(part_scaler);
        sws_freeContext(shown_scaler);
        av_frame_free(&picked);
        av_frame_free(&part);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }

    // Ends a blocking call of the libraries when the worker stops or the call's time is up.
    static int interrupted(void* opaque) {
        const auto* self = static_cast<const Impl*>(opaque);
        return !self->running || Clock::now() > self->deadline ? 1 : 0;
    }

    // The next frame of the video stream into `frame`; false once the stream has ended.
    bool decode_next() {
        while (!ended) {
            const int received = avcodec_receive_frame(decoder, frame);
            if (received == 0)
                return true;
            if (received != AVERROR(EAGAIN)) {
                ended = true;
                break;
            }
            deadline = after(READ_LIMIT_S);
            const int read = av_read_frame(format, packet);
            if (read < 0) {
                // The end, an error or silence: what the decoder holds still comes out.
                avcodec_send_packet(decoder, nullptr);
                continue;
            }
            if (packet->stream_index == stream_index)
                avcodec_send_packet(decoder, packet);
            av_packet_unref(packet);
        }
        return false;
    }

    // Converts `picture` to BGR at its own size with `context` (made or reused), into a new
    // image.
    static void convert(const AVFrame& picture, SwsContext*& context, cv::Mat& image) {
        image = bgr_with_slack(cv::Size(picture.width, picture.height));
        const auto pixel_format = static_cast<AVPixelFormat>(picture.format);
        context = sws_getCachedContext(context, picture.width, picture.height, pixel_format,
                                       picture.width, picture.height, AV_PIX_FMT_BGR24, SWS_BICUBIC,
                                       nullptr, nullptr, nullptr);
        uint8_t* const planes[] = {image.data};
        const int strides[] = {static_cast<int>(image.step)};
        sws_scale(context, picture.data, picture.linesize, 0, picture.height, planes, strides);
    }

    // Converts the part of `frame` around its sensor region. The part starts and ends on whole
    // chroma samples and on even rows and columns: the converter then gives its pixels exactly
    // as it gives the whole picture's (a part of odd height takes another, interpolating road,
    // in 4:2:2 too).
    void convert_part(int sensor_size_px, CapturedFrame& out) {
        const AVPixFmtDescriptor* descriptor =
            av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        const int step_x = std::max(2, 1 << descriptor->log2_chroma_w);
        const int step_y = std::max(2, 1 << descriptor->log2_chroma_h);
        const cv::Rect region =
            sensor_region(cv::Size(frame->width, frame->height), sensor_size_px);
        const int left = region.x / step_x * step_x;
        const int top = region.y / step_y * step_y;
        const int right = std::min(frame->width, (region.br().x + step_x - 1) / step_x * step_x);
        const int bottom = std::min(frame->height, (region.br().y + step_y - 1) / step_y * step_y);
        av_frame_ref(part, frame);
        part->crop_left = static_cast<std::size_t>(left);
        part->crop_top = static_cast<std::size_t>(top);
        part->crop_right = static_cast<std::size_t>(frame->width - right);
        part->crop_bottom = static_cast<std::size_t>(frame->height - bottom);
        av_frame_apply_cropping(part, AV_FRAME_CROP_UNALIGNED);
        convert(*part, part_scaler, out.image);
        av_frame_unref(part);
        out.origin = cv::Point(left, top);
        out.full_size = cv::Size(frame->width, frame->height);
    }

    // The whole picture of `frame` at the size it is shown in `needs.display_area`, exactly
    // as nearest-neighbour scaling of the whole conversion gives it (see Picking): in a block of
    // `needs.memory` as 32-bit pixels where that has one free, at any scale, else as BGR where
    // the picture is shrunk. False, and nothing made, where the window scales smoothly (an area
    // average of the converted pixels, which no scaling of the samples gives within a few
    // levels), where the decoded format is not one that is picked, and where the picture is
    // not shrunk and has no block: the window then scales the whole picture.
    bool convert_shown(const FrameNeeds& needs, cv::Mat& shown) {
        const Picking picking =
            picking_for(static_cast<AVPixelFormat>(frame->format), frame->height);
        if (needs.high_quality || picking.format == AV_PIX_FMT_NONE)
            return false;
        const DisplayFit fit = fit_to_area(cv::Size(frame->width, frame->height),
                                           needs.display_area.width, needs.display_area.height);
        if (fit.size.empty())
            return false;
        cv::Mat pixels;
        if (picking.direct && needs.memory)
            pixels = needs.memory->picture(fit.size);
        if (pixels.empty() && fit.scale >= 1.0)
            return false;
        nearest_columns(fit.size.width);
        if (!pixels.empty()) {
            convert_direct(fit.size, picking.format, pixels);
            shown = pixels;
        } else if (picking.direct) {
            shown = bgr_with_slack(fit.size);
            convert_direct(fit.size, picking.format, shown);
        } else {
            pick_nearest(fit.size, picking.format);
            convert(*picked, shown_scaler, shown);
        }
        return true;
    }

    // For the nearest-neighbour scaling of `frame` to `width` columns: the luma column of each
    // shown column, and the gathers that pick a luma and a chroma row's samples of them.
    void nearest_columns(int width) {
        if (luma_columns.size() == static_cast<std::size_t>(width) &&
            column_source_width == frame->width && column_format == frame->format)
            return;
        const AVPixFmtDescriptor* descriptor =
            av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        luma_columns = nearest_sources(width, frame->width);
        std::vector<int> chroma_columns = luma_columns;
        for (int& column : chroma_columns)
            column >>= descriptor->log2_chroma_w;
        luma_gather.emplace(luma_columns, frame->width, 1, 0);
        chroma_gather.emplace(std::move(chroma_columns),
                              AV_CEIL_RSHIFT(frame->width, descriptor->log2_chroma_w), 1, 0);
        column_source_width = frame->width;
        column_format = frame->format;
    }

    // The pixels of `size` of a 4:2:0 or 4:2:2 `frame` of `format` into `shown` (BGR with
    // bgr_with_slack's room, or 32-bit pixels in the display's memory, written past this core's
    // caches since the display reads them next), row by row: each shown pixel's samples picked
    // into rows of their own, which are then converted.
    void convert_direct(cv::Size size, AVPixelFormat format, cv::Mat& shown) {
        if (!direct_arithmetic || direct_format != format) {
            direct_arithmetic = converter_arithmetic(format);
            direct_format = format;
        }
        static_assert(ROW_SLACK_PX >= YuvToBgr::BLOCK_PX - 1);
        static_assert(PictureMemory::SLACK_BYTES >= (YuvToBgr::BLOCK_PX - 1) * 4);
        const bool pixels = shown.type() == CV_8UC4;
        const std::size_t padded = static_cast<std::size_t>(
            (size.width + YuvToBgr::BLOCK_PX - 1) / YuvToBgr::BLOCK_PX * YuvToBgr::BLOCK_PX);
        for (std::vector<uint8_t>* samples : {&picked_luma, &picked_u, &picked_v})
            samples->resize(
                std::max(padded, static_cast<std::size_t>(size.width) + ByteGather::SLACK));
        const int chroma_shift = av_pix_fmt_desc_get(format)->log2_chroma_h;
        const std::vector<int> rows = nearest_sources(size.height, frame->height);
        const auto plane_row = [this, chroma_shift](int plane, int row) {
            const int sample_row = plane == 0 ? row : row >> chroma_shift;
            return frame->data[plane] +
                   static_cast<std::ptrdiff_t>(sample_row) * frame->linesize[plane];
        };
        // An enlarged picture shows rows twice, and chroma rows serve two luma rows or more:
        // samples already picked for the row before are not picked again.
        int picked_row = -1;
        int picked_chroma_row = -1;
        for (int y = 0; y < size.height; ++y) {
            const int row = rows[static_cast<std::size_t>(y)];
            if (y + 1 < size.height && rows[static_cast<std::size_t>(y) + 1] != row) {
                const int next = rows[static_cast<std::size_t>(y) + 1];
                prefetch_row(plane_row(0, next), frame->width);
                prefetch_row(plane_row(1, next), frame->linesize[1]);
                prefetch_row(plane_row(2, next), frame->linesize[2]);
            }
            if (row != picked_row)
                luma_gather->apply(plane_row(0, row), picked_luma.data());
            if (row >> chroma_shift != picked_chroma_row) {
                chroma_gather->apply(plane_row(1, row), picked_u.data());
                chroma_gather->apply(plane_row(2, row), picked_v.data());
            }
            picked_row = row;
            picked_chroma_row = row >> chroma_shift;
            if (pixels) {
                direct_arithmetic->convert_row_pixels(picked_luma.data(), picked_u.data(),
                                                      picked_v.data(), size.width, shown.ptr(y));
            } else {
                direct_arithmetic->convert_row(picked_luma.data(), picked_u.data(), picked_v.data(),
                                               size.width, shown.ptr(y));
            }
        }
        if (pixels)
            std::atomic_thread_fence(std::memory_order_seq_cst);
    }

    // Fills `picked` (of `format`, 4:4:4) with the samples of `frame` that nearest-neighbour
    // scaling of its whole conversion to `size` reads: for each shown pixel, the luma and the
    // chroma samples of its source pixel.
    void pick_nearest(cv::Size size, AVPixelFormat format) {
        if (picked->width != size.width || picked->height != size.height ||
            picked->format != format) {
            av_frame_unref(picked);
            picked->width = size.width;
            picked->height = size.height;
            picked->format = format;
            if (av_frame_get_buffer(picked, 0) < 0)
                throw std::bad_alloc();
        }
        const std::vector<int> rows = nearest_sources(size.height, frame->height);
        for (int plane = 0; plane < 3; ++plane) {
            for (int y = 0; y < size.height; ++y) {
                const uint8_t* source =
                    frame->data[plane] +
                    static_cast<std::ptrdiff_t>(rows[static_cast<std::size_t>(y)]) *
                        frame->linesize[plane];
                uint8_t* target =
                    picked->data[plane] + static_cast<std::ptrdiff_t>(y) * picked->linesize[plane];
                if (y + 1 < size.height)
                    prefetch_row(frame->data[plane] + static_cast<std::ptrdiff_t>(
                                                          rows[static_cast<std::size_t>(y) + 1]) *
                                                          frame->linesize[plane],
                                 frame->width);
                for (int x = 0; x < size.width; ++x)
                    target[x] = source[luma_columns[static_cast<std::size_t>(x)]];
            }
        }
    }

    const std::atomic<bool>& running;
    Clock::time_point deadline{};
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* part = nullptr;    // `frame` cut to a part of it
    AVFrame* picked = nullptr;  // the samples nearest-neighbour scaling reads (pick_nearest)
    // For convert_direct: one shown row's samples, and the converter's arithmetic for
    // direct_format.
    std::vector<uint8_t> picked_luma;
    std::vector<uint8_t> picked_u;
    std::vector<uint8_t> picked_v;
    std::optional<YuvToBgr> direct_arithmetic;
    AVPixelFormat direct_format = AV_PIX_FMT_NONE;
    // nearest_columns: the luma column of each shown column and the gathers of a row, for a
    // picture of column_source_width and column_format.
    std::vector<int> luma_columns;
    std::optional<ByteGather> luma_gather;    // a row's luma_columns
    std::optional<ByteGather> chroma_gather;  // a chroma row's samples of the same columns
    int column_source_width = 0;
    int column_format = AV_PIX_FMT_NONE;
    SwsContext* scaler = nullptr;
    SwsContext* part_scaler = nullptr;
    SwsContext* shown_scaler = nullptr;
    int stream_index = -1;
    bool opened = false;
    bool ended = false;
    double position_ms = 0.0;
};

FfmpegReader::FfmpegReader(const std::atomic<bool>& running)
    : impl_(std::make_unique<Impl>(running)) {}

FfmpegReader::~FfmpegReader() = default;

FfmpegReader::OpenResult FfmpegReader::open(const std::string& url, std::string_view transport_mode,
                                            double limit_s) {
    quiet_library_log();
    Impl& d = *impl_;
    d.deadline = after(limit_s);
    d.format = avformat_alloc_context();
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    d.part = av_frame_alloc();
    d.picked = av_frame_alloc();
    if (d.format == nullptr || d.packet == nullptr || d.frame == nullptr || d.part == nullptr ||
        d.picked == nullptr)
        return OpenResult::failed;
    d.format->interrupt_callback = {&Impl::interrupted, &d};

    AVDictionary* options = nullptr;
    av_dict_parse_string(&options,
                         ffmpeg_capture_options(transport_mode, LIBAVFORMAT_VERSION_MAJOR).c_str(),
                         ";", "|", 0);
    const int opened = avformat_open_input(&d.format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0 || avformat_find_stream_info(d.format, nullptr) < 0 || !d.running)
        return OpenResult::failed;

    const AVCodec* codec = nullptr;
    d.stream_index = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (d.stream_index < 0 || codec == nullptr)
        return OpenResult::unsupported;
    const AVStream* stream = d.format->streams[d.stream_index];
    d.decoder = avcodec_alloc_context3(codec);
    if (d.decoder == nullptr || avcodec_parameters_to_context(d.decoder, stream->codecpar) < 0 ||
        !decodable(static_cast<AVPixelFormat>(stream->codecpar->format))) {
        return OpenResult::unsupported;
    }
    const AVRational rate =
        stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    d.decoder->thread_count = decoder_threads(stream->codecpar->width, stream->codecpar->height,
                                              rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0);
    if (avcodec_open2(d.decoder, codec, nullptr) < 0)
        return OpenResult::unsupported;
    d.opened = true;
    return OpenResult::opened;
}

bool FfmpegReader::is_open() {
    return impl_->opened;
}

bool FfmpegReader::read(CapturedFrame& frame, const FrameNeeds& needs) {
    Impl& d = *impl_;
    if (!d.opened || !d.decode_next())
        return false;
    if (!decodable(static_cast<AVPixelFormat>(d.frame->format))) {
        d.ended = true;
        return false;
    }
    const bool shown = needs.sensor_size_px >= 1 && !needs.display_area.empty() &&
                       d.convert_shown(needs, frame.shown);
    if (needs.sensor_size_px >= 1 && (needs.display_area.empty() || shown)) {
        d.convert_part(needs.sensor_size_px, frame);
    } else {
        Impl::convert(*d.frame, d.scaler, frame.image);
    }
    const AVStream* stream = d.format->streams[d.stream_index];
    const int64_t timestamp = d.frame->best_effort_timestamp;
    if (timestamp == AV_NOPTS_VALUE) {
        d.position_ms = 0.0;
    } else {
        const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        d.position_ms = static_cast<double>(timestamp - start) * av_q2d(stream->time_base) * 1000.0;
    }
    av_frame_unref(d.frame);
    return true;
}

double FfmpegReader::position_ms() {
    return impl_->position_ms;
}

}  // namespace velkarin
