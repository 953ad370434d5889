#include <sys/mman.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <array>
#include <cstdlib>
#include <optional>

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

// Shared memory that the X server maps too: a memory file passed to the server (MIT-SHM 1.2),
// so no segment outlives the program.
class SharedBuffers {
public:
    SharedBuffers(xcb_connection_t* connection, std::size_t bytes) : connection_(connection) {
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
        segment_ = xcb_generate_id(connection);
        // The request takes the descriptor and closes it once sent.
        xcb_generic_error_t* error =
            xcb_request_check(connection, xcb_shm_attach_fd_checked(connection, segment_, fd, 1));
        if (error) {
            std::free(error);
            segment_ = 0;
        }
    }
    ~SharedBuffers() {
        if (segment_)
            xcb_shm_detach(connection_, segment_);
        if (memory_)
            munmap(memory_, bytes_);
    }
    SharedBuffers(const SharedBuffers&) = delete;
    SharedBuffers& operator=(const SharedBuffers&) = delete;

    bool attached() const { return segment_ != 0; }
    xcb_shm_seg_t segment() const { return segment_; }
    uchar* memory() const { return memory_; }

private:
    xcb_connection_t* connection_;
    uchar* memory_ = nullptr;
    std::size_t bytes_ = 0;
    xcb_shm_seg_t segment_ = 0;
};

class XcbWindowPixels : public WindowPixels, public QAbstractNativeEventFilter {
public:
    XcbWindowPixels(xcb_connection_t* connection, xcb_window_t parent)
        : connection_(connection),
          window_(xcb_generate_id(connection)),
          gc_(xcb_generate_id(connection)) {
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
        buffers_.reset();
        xcb_free_gc(connection_, gc_);
        xcb_destroy_window(connection_, window_);
        xcb_flush(connection_);
    }

    void place(const QRect& geometry) override {
        if (geometry.size() != geometry_.size()) {
            _forget_puts();
            buffers_.reset();
            shown_.reset();
            const std::size_t bytes = static_cast<std::size_t>(geometry.width()) *
                                      static_cast<std::size_t>(geometry.height()) * 4;
            if (bytes > 0)
                buffers_.emplace(connection_, bytes * 2);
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
        if (expose->count == 0 && shown_)
            _put(*shown_);
        return true;
    }

private:
    uchar* _bits(int buffer) const {
        return buffers_->memory() + static_cast<std::size_t>(buffer) *
                                        static_cast<std::size_t>(geometry_.width()) *
                                        static_cast<std::size_t>(geometry_.height()) * 4;
    }

    void _put(int buffer) {
        const auto width = static_cast<uint16_t>(geometry_.width());
        const auto height = static_cast<uint16_t>(geometry_.height());
        const auto offset = static_cast<uint32_t>(_bits(buffer) - buffers_->memory());
        xcb_shm_put_image(connection_, window_, gc_, width, height, 0, 0, width, height, 0, 0, 24,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, 0, buffers_->segment(), offset);
        // A request whose answer says that the server has read the buffer; its answer is only
        // waited for when the buffer is drawn into again.
        if (std::optional<xcb_get_input_focus_cookie_t>& put = puts_[buffer])
            xcb_discard_reply(connection_, put->sequence);
        puts_[buffer] = xcb_get_input_focus(connection_);
        xcb_flush(connection_);
    }

    // Waits for the server to have read both buffers (before they are unmapped).
    void _forget_puts() {
        for (std::optional<xcb_get_input_focus_cookie_t>& put : puts_) {
            if (put)
                std::free(xcb_get_input_focus_reply(connection_, *put, nullptr));
            put.reset();
        }
    }

    xcb_connection_t* connection_;
    xcb_window_t window_;
    xcb_gcontext_t gc_;
    QRect geometry_;
    bool mapped_ = false;
    std::optional<SharedBuffers> buffers_;
    std::array<std::optional<xcb_get_input_focus_cookie_t>, 2> puts_;
    std::optional<int> shown_;    // the buffer on the screen
    std::optional<int> drawing_;  // the buffer handed out by begin()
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
    if (!SharedBuffers(connection, 4).attached())
        return nullptr;
    return std::make_unique<XcbWindowPixels>(connection, parent);
}

}  // namespace velkarin
