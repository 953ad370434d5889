#pragma once

#include <QRect>
#include <QtGlobal>
#include <memory>
#include <opencv2/core/mat.hpp>

#include "core/capture/picture_memory.h"

class QWidget;

namespace velkarin {

// A rectangle of a top-level window whose pixels are written straight to the display server,
// past the toolkit's backing store: on X11 a child window of its own, drawn from two buffers in
// memory shared with the X server (MIT-SHM), each picture sent with one request and no wait for
// the server. While one buffer is on its way to the screen the next picture is drawn into the
// other; when the server shows the rectangle anew (uncovered, mapped again) it is sent again
// from the buffer last shown. Pictures may also be made in the rectangle's own memory
// (picture_memory) by another thread and sent from there as they are, with no copy. The rectangle
// covers whatever the toolkit draws beneath it. Made and used on the GUI thread only; it must not
// outlive the top-level window.
class WindowPixels {
public:
    // Where the next picture is drawn: 32-bit 0xffRRGGBB pixels (QImage::Format_RGB32), rows
    // `bytes_per_line` apart.
    struct Target {
        uchar* bits = nullptr;
        qsizetype bytes_per_line = 0;
    };

    virtual ~WindowPixels() = default;

    // Places the rectangle at `geometry`, in the top-level window's pixels, and shows it.
    // A new size takes new buffers: what was shown goes, and the next picture is awaited.
    virtual void place(const QRect& geometry) = 0;
    // Takes the rectangle off the screen until the next place(); what the toolkit draws there
    // shows again.
    virtual void hide() = 0;
    // A buffer of the placed size for the next picture, once the server no longer reads it
    // (at once, unless the server is more than a picture behind).
    virtual Target begin() = 0;
    // Shows what was drawn since begin(). The pixels must be visible to other processes (a
    // write fence after any non-temporal stores).
    virtual void show() = 0;

    // Memory that pictures for put() are made in, on any thread: the capture worker's picture
    // at the size it is shown at. Lives as long as any of its pictures, past the rectangle.
    virtual std::shared_ptr<PictureMemory> picture_memory() = 0;
    // Shows `picture` as it is when it is a whole picture of picture_memory() of the placed
    // size, and keeps it (sharing its pixels, which nobody may write any more) while the
    // server may read it: until it has, and a newer picture is shown or the size changes.
    // False, and nothing done, for any other picture. The pixels must be visible to other
    // processes, as for show().
    virtual bool put(const cv::Mat& picture) = 0;
};

// The rectangle for `top_level`, which is shown; nullptr where pixels cannot be shown so:
// another window system than X11, an X server without shared memory (a remote display), a
// window that is not 24-bit true colour in 32-bit pixels, or a device pixel ratio other than 1.
std::unique_ptr<WindowPixels> open_window_pixels(QWidget& top_level);

}  // namespace velkarin
