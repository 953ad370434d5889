#include <sys/mman.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <array>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/window_pixels.h"

namespace velkarin {

namespace {

// The visual of `window`'s pixels, when it is 24-bit true colour stored as 32-bit little-endian
// words 0x00RRGGBB, the layout of QImage::Format_RGB32.
bool takes_rgb32(xcb_connection_t* connection, xcb_window_t window) {
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr);
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    bool fits = false;
    if (attributes && geometry && geometry->depth == 24) {
        const xcb_setup_t* setup = xcb_get_setup(connection);
        bool word_pixels = false;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
            if (f.data->depth == 24)
                word_pixels = f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
        bool masks = false;
        for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
            for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
                for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                    if (v.data->visual_id == attributes->visual)
                        masks = v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                                v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 &&
                                v.data->blue_mask == 0xff;
        fits = word_pixels && masks && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    }
    std::free(attributes);
    std::free(geometry);
    return fits;
}

// The connection as the shared memory uses it, from any thread: cleared when the rectangle goes
// (the toolkit may close the connection after that). Memory that goes later only unmaps itself;
// the server lets go of its segment when the connection closes.
struct Connection {
    std::mutex mutex;
    xcb_connection_t* xcb = nullptr;
};

std::shared_ptr<Connection> link_to(xcb_connection_t* connection) {
    auto link = std::make_shared<Connection>();
    link->xcb = connection;
    return link;
}

// Shared memory that the X server maps too: a memory file passed to the server (MIT-SHM 1.2),
// so no segment outlives the program. Made and let go on any thread.
class SharedBuffers : public PictureMemory::Block {
public:
    SharedBuffers(std::shared_ptr<Connection> connection, std::size_t bytes)
        : connection_(std::move(connection)) {
        const std::lock_guard guard(connection_->mutex);
        if (!connection_->xcb)
            return;
        const int fd = memfd_create("velkarin-video", MFD_CLOEXEC);
        if (fd < 0)
            return;
        void* memory = MAP_FAILED;
        if (ftruncate(fd, static_cast<off_t>(bytes)) == 0)
            memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED) {
            close(fd);
            return;
        }
        memory_ = static_cast<uchar*>(memory);
        bytes_ = bytes;
        segment_ = xcb_generate_id(connection_->xcb);
        // The request takes the descriptor and closes it once sent.
        xcb_generic_error_t* error = xcb_request_check(
            connection_->xcb, xcb_shm_attach_fd_checked(connection_->xcb, segment_, fd, 1));
        if (error) {
            std::free(error);
            segment_ = 0;
        }
    }
    ~SharedBuffers() override {
        {
            const std::lock_guard guard(connection_->mutex);
            if (segment_ && connection_->xcb) {
                xcb_shm_detach(connection_->xcb, segment_);
                xcb_flush(connection_->xcb);
            }
        }
        if (memory_)
            munmap(memory_, bytes_);
    }
    SharedBuffers(const SharedBuffers&) = delete;
    SharedBuffers& operator=(const SharedBuffers&) = delete;

    bool attached() const { return segment_ != 0; }
    xcb_shm_seg_t segment() const { return segment_; }
    uchar* memory() const { return memory_; }
    std::uint8_t* data() override { return memory_; }

private:
    std::shared_ptr<Connection> connection_;
    uchar* memory_ = nullptr;
    std::size_t bytes_ = 0;
    xcb_shm_seg_t segment_ = 0;
};

// Blocks for the capture worker's pictures: one on the screen, one the server may still be
// reading, one waiting in the capture queue and one being made, with room for a late reply.
constexpr int MEMORY_BLOCKS = 6;
// Pictures from that memory sent and not yet known to be read: beyond these, the next waits.
constexpr std::size_t UNREAD_PUTS = 3;

class XcbWindowPixels : public WindowPixels, public QAbstractNativeEventFilter {
public:
    XcbWindowPixels(xcb_connection_t* connection, xcb_window_t parent)
        : connection_(connection),
          link_(link_to(connection)),
          window_(xcb_generate_id(connection)),
          gc_(xcb_generate_id(connection)) {
        memory_ = PictureMemory::make(
            [link = link_](std::size_t bytes) -> std::unique_ptr<PictureMemory::Block> {
                auto block = std::make_unique<SharedBuffers>(link, bytes);
                if (!block->attached())
                    return nullptr;
                return block;
            },
            MEMORY_BLOCKS);
        // No background: the server leaves the pixels until the next picture or Expose.
        const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_, parent, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
        const uint32_t no_exposures = 0;
        xcb_create_gc(connection, gc_, window_, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~XcbWindowPixels() override {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        _forget_puts();
        _forget_lent();
        buffers_.reset();
        xcb_free_gc(connection_, gc_);
        xcb_destroy_window(connection_, window_);
        xcb_flush(connection_);
        const std::lock_guard guard(link_->mutex);
        link_->xcb = nullptr;
    }

    void place(const QRect& geometry) override {
        if (geometry.size() != geometry_.size()) {
            _forget_puts();
            _forget_lent();
            buffers_.reset();
            shown_.reset();
        }
        if (geometry != geometry_ || !mapped_) {
            const uint32_t values[] = {static_cast<uint32_t>(geometry.x()),
                                       static_cast<uint32_t>(geometry.y()),
                                       static_cast<uint32_t>(std::max(1, geometry.width())),
                                       static_cast<uint32_t>(std::max(1, geometry.height()))};
            xcb_configure_window(connection_, window_,
                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                     XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                 values);
            if (!mapped_)
                xcb_map_window(connection_, window_);
            mapped_ = true;
            geometry_ = geometry;
            xcb_flush(connection_);
        }
    }

    void hide() override {
        if (!mapped_)
            return;
        xcb_unmap_window(connection_, window_);
        xcb_flush(connection_);
        mapped_ = false;
    }

    Target begin() override {
        const std::size_t bytes = static_cast<std::size_t>(geometry_.width()) *
                                  static_cast<std::size_t>(geometry_.height()) * 4;
        if (!buffers_ && bytes > 0)
            buffers_.emplace(link_, bytes * 2);
        if (!buffers_ || !buffers_->attached())
            return {};
        drawing_ = shown_ ? 1 - *shown_ : 0;
        // The server is done with this buffer once it has answered a request sent after it.
        if (std::optional<xcb_get_input_focus_cookie_t>& put = puts_[*drawing_]) {
            std::free(xcb_get_input_focus_reply(connection_, *put, nullptr));
            put.reset();
        }
        return {_bits(*drawing_), geometry_.width() * 4};
    }

    void show() override {
        if (!drawing_)
            return;
        shown_ = drawing_;
        drawing_.reset();
        _put(*shown_);
        _let_go_read();
    }

    std::shared_ptr<PictureMemory> picture_memory() override { return memory_; }

    bool put(const cv::Mat& picture) override {
        if (memory_->block_of(picture) == nullptr || picture.cols != geometry_.width() ||
            picture.rows != geometry_.height())
            return false;
        shown_.reset();
        drawing_.reset();
        _put_lent(picture);
        return true;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_EXPOSE)
            return false;
        const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event);
        if (expose->window != window_)
            return false;
        if (expose->count == 0) {
            if (_lent_on_screen()) {
                _put_lent(cv::Mat(lent_.back().picture));
            } else if (shown_) {
                _put(*shown_);
            }
        }
        return true;
    }

private:
    // A picture of the memory sent, and the request whose answer says the server has read it.
    struct Lent {
        cv::Mat picture;
        xcb_get_input_focus_cookie_t read;
    };

    // Whether the newest picture of the memory sent is on the screen: none of the buffers is.
    bool _lent_on_screen() const { return !shown_ && !lent_.empty(); }

    uchar* _bits(int buffer) const {
        return buffers_->memory() + static_cast<std::size_t>(buffer) *
                                        static_cast<std::size_t>(geometry_.width()) *
                                        static_cast<std::size_t>(geometry_.height()) * 4;
    }

    void _put(int buffer) {
        const auto offset = static_cast<uint32_t>(_bits(buffer) - buffers_->memory());
        _put_image(buffers_->segment(), offset, geometry_.width());
        // A request whose answer says that the server has read the buffer; its answer is only
        // waited for when the buffer is drawn into again.
        if (std::optional<xcb_get_input_focus_cookie_t>& put = puts_[buffer])
            xcb_discard_reply(connection_, put->sequence);
        puts_[buffer] = xcb_get_input_focus(connection_);
        xcb_flush(connection_);
    }

    void _put_lent(cv::Mat picture) {
        const auto* block = static_cast<const SharedBuffers*>(memory_->block_of(picture));
        _put_image(block->segment(), 0, static_cast<int>(picture.step[0] / 4));
        lent_.push_back({std::move(picture), xcb_get_input_focus(connection_)});
        xcb_flush(connection_);
        _let_go_read();
    }

    // Sends the placed size's pixels from `offset` in `segment`, rows `row_pixels` apart.
    void _put_image(xcb_shm_seg_t segment, uint32_t offset, int row_pixels) {
        const auto width = static_cast<uint16_t>(geometry_.width());
        const auto height = static_cast<uint16_t>(geometry_.height());
        xcb_shm_put_image(connection_, window_, gc_, static_cast<uint16_t>(row_pixels), height, 0,
                          0, width, height, 0, 0, 24, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment,
                          offset);
    }

    // Lets go of the memory's pictures that the server has read and that are no longer on the
    // screen, oldest first; waits for the oldest where too many are unread.
    void _let_go_read() {
        while (!lent_.empty() && (lent_.size() > 1 || !_lent_on_screen())) {
            Lent& oldest = lent_.front();
            if (lent_.size() > UNREAD_PUTS) {
                std::free(xcb_get_input_focus_reply(connection_, oldest.read, nullptr));
            } else {
                void* reply = nullptr;
                xcb_generic_error_t* error = nullptr;
                if (!xcb_poll_for_reply(connection_, oldest.read.sequence, &reply, &error))
                    return;
                std::free(reply);
                std::free(error);
            }
            lent_.pop_front();
        }
    }

    // Waits for the server to have read both buffers (before they are unmapped).
    void _forget_puts() {
        for (std::optional<xcb_get_input_focus_cookie_t>& put : puts_) {
            if (put)
                std::free(xcb_get_input_focus_reply(connection_, *put, nullptr));
            put.reset();
        }
    }

    // Waits for the server to have read every picture of the memory that was sent, and lets
    // them go: their blocks may be drawn into again at once.
    void _forget_lent() {
        for (const Lent& lent : lent_)
            std::free(xcb_get_input_focus_reply(connection_, lent.read, nullptr));
        lent_.clear();
    }

    xcb_connection_t* connection_;
    std::shared_ptr<Connection> link_;
    std::shared_ptr<PictureMemory> memory_;
    xcb_window_t window_;
    xcb_gcontext_t gc_;
    QRect geometry_;
    bool mapped_ = false;
    std::optional<SharedBuffers> buffers_;  // made for the placed size at the first begin()
    std::array<std::optional<xcb_get_input_focus_cookie_t>, 2> puts_;
    std::optional<int> shown_;    // the buffer on the screen
    std::optional<int> drawing_;  // the buffer handed out by begin()
    std::deque<Lent> lent_;       // the memory's pictures sent, oldest first
};

}  // namespace

std::unique_ptr<WindowPixels> open_window_pixels(QWidget& top_level) {
    // Only Qt's own X11 platform draws the window with X11 (the offscreen platform may offer an
    // X11 interface without a connection).
    if (QGuiApplication::platformName() != QLatin1String("xcb") ||
        top_level.devicePixelRatioF() != 1.0)
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return nullptr;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
    if (!shm || !shm->present)
        return nullptr;
    xcb_shm_query_version_reply_t* version =
        xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr);
    const bool passes_descriptors =
        version && (version->major_version > 1 ||
                    (version->major_version == 1 && version->minor_version >= 2));
    std::free(version);
    const auto parent = static_cast<xcb_window_t>(top_level.winId());
    if (!passes_descriptors || !takes_rgb32(connection, parent))
        return nullptr;
    // A memory file the server can map: checked once, so that a server that refuses it (one on
    // another machine) leaves the toolkit's painting in place.
    if (!SharedBuffers(link_to(connection), 4).attached())
        return nullptr;
    return std::make_unique<XcbWindowPixels>(connection, parent);
}

}  // namespace velkarin
