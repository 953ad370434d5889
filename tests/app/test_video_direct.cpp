// The video area under a real X server (with_tray_host.sh none sets the X11 platform): its
// pictures go straight to the server from shared memory, past Qt's backing store, and what the
// screen holds is read back from the server. A notice or a text brings Qt's painting back; a
// picture uncovered again is sent again.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest/QTest>
#include <atomic>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/capture/picture_memory.h"
#include "windows/main/frame_display.h"
#include "windows/main/video_frame.h"

using namespace velkarin;

namespace {

// A shown top-level window holding only a video area of 400 x 300.
class DirectVideo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(20, 30, 20, 30);
        frame = new VideoFrame(&window);
        frame->setFixedSize(400, 300);
        layout->addWidget(frame);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // A picture of random pixels, `image` scaled by nearest neighbour to `shown`.
    static DisplayPicture random_picture(cv::Size image, QSize shown, int seed) {
        cv::Mat bgr(image, CV_8UC3);
        cv::RNG(static_cast<uint64_t>(seed)).fill(bgr, cv::RNG::UNIFORM, 0, 256);
        return display_picture(bgr, shown, static_cast<double>(shown.width()) / image.width, false);
    }

    // What the X server shows where the video area shows its picture, once the server has
    // handled everything sent so far.
    QImage on_screen() {
        QTest::qWait(100);
        const QRect shown = frame->image_geometry();
        const QPoint at = frame->mapToGlobal(shown.topLeft());
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, at.x(), at.y(), shown.width(), shown.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // The pixels of `screen` that differ from `picture` drawn by Qt's own means.
    static int wrong_pixels(const QImage& screen, const DisplayPicture& picture) {
        const QImage expected = display_image(picture);
        if (screen.size() != expected.size())
            return expected.width() * expected.height();
        int wrong = 0;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                if ((screen.pixel(x, y) | 0xff000000u) != expected.pixel(x, y))
                    ++wrong;
        return wrong;
    }

    QWidget window;
    VideoFrame* frame = nullptr;
};

TEST_F(DirectVideo, PicturesGoStraightToTheServerPixelForPixel) {
    // Enlarged, shown at its own size, shrunk, and each in turn from the other buffer.
    const struct {
        cv::Size image;
        QSize shown;
    } cases[] = {{{320, 240}, {400, 300}},
                 {{400, 300}, {400, 300}},
                 {{1920, 1080}, {400, 225}},
                 {{1920, 1080}, {400, 225}},
                 {{171, 123}, {400, 287}}};
    int seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.image << " shown at " << c.shown.width() << " x " << c.shown.height());
        const DisplayPicture picture = random_picture(c.image, c.shown, seed++);
        frame->show_picture(picture);
        EXPECT_TRUE(frame->shows_directly());
        EXPECT_EQ(frame->image_geometry().size(), c.shown);
        EXPECT_EQ(wrong_pixels(on_screen(), picture), 0);
        EXPECT_EQ(frame->shown_image(), display_image(picture));
    }
}

TEST_F(DirectVideo, ANoticeOrATextIsPaintedByQtAndTheNextPictureGoesStraightAgain) {
    const DisplayPicture picture = random_picture({640, 480}, {400, 300}, 7);
    frame->show_picture(picture);
    ASSERT_TRUE(frame->shows_directly());

    frame->show_notice("接続が切れました — 再接続を待っています");
    EXPECT_FALSE(frame->shows_directly());
    const QImage with_notice = on_screen();
    const QImage expected = display_image(picture);
    // The picture around the notice, the notice's own pixels in the middle.
    EXPECT_EQ(with_notice.pixel(2, 2) | 0xff000000u, expected.pixel(2, 2));
    EXPECT_EQ(with_notice.pixel(397, 297) | 0xff000000u, expected.pixel(397, 297));
    EXPECT_GT(wrong_pixels(with_notice, picture), 1000);

    // Frames go on under the notice: painted by Qt, with the notice over them.
    const DisplayPicture next = random_picture({640, 480}, {400, 300}, 8);
    frame->show_picture(next);
    EXPECT_FALSE(frame->shows_directly());
    EXPECT_EQ(on_screen().pixel(2, 2) | 0xff000000u, display_image(next).pixel(2, 2));

    frame->clear_notice();
    frame->show_picture(picture);
    EXPECT_TRUE(frame->shows_directly());
    EXPECT_EQ(wrong_pixels(on_screen(), picture), 0);

    frame->show_text("接続失敗");
    EXPECT_FALSE(frame->shows_directly());
    EXPECT_TRUE(frame->shown_image().isNull());
    EXPECT_GT(wrong_pixels(on_screen(), picture), 100000);
}

TEST_F(DirectVideo, APictureUncoveredIsSentAgain) {
    const DisplayPicture picture = random_picture({640, 480}, {400, 300}, 9);
    frame->show_picture(picture);
    ASSERT_EQ(wrong_pixels(on_screen(), picture), 0);

    // Another window over the area (without a window manager both open at the screen's corner).
    QLabel cover("cover");
    cover.setStyleSheet("background: rgb(200, 30, 30);");
    cover.setGeometry(window.geometry());
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    ASSERT_GT(wrong_pixels(on_screen(), picture), 100000);

    cover.hide();
    EXPECT_EQ(wrong_pixels(on_screen(), picture), 0);

    // The window itself hidden and shown again, as from the tray.
    window.hide();
    QTest::qWait(50);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(wrong_pixels(on_screen(), picture), 0);
}

// Pictures made in the area's own memory (the capture worker's) go to the server from that
// memory as they are: drawn into after they were shown, an uncovered area shows the change. Each
// is kept while on the screen and let go once a newer one has been read; one of another size,
// and a plain picture, go through the buffers as before.
TEST_F(DirectVideo, PicturesOfItsMemoryAreSentFromTheirOwnPixels) {
    QSignalSpy memory_changed(frame, &VideoFrame::picture_memory_changed);
    EXPECT_EQ(frame->picture_memory(), nullptr);
    const DisplayPicture first = random_picture({640, 480}, {400, 300}, 10);
    frame->show_picture(first);
    ASSERT_EQ(memory_changed.count(), 1);
    const std::shared_ptr<PictureMemory> memory = frame->picture_memory();
    ASSERT_NE(memory, nullptr);

    const auto memory_picture = [&memory](cv::Size size, int seed) {
        cv::Mat pixels = memory->picture(size);
        cv::RNG(static_cast<uint64_t>(seed)).fill(pixels, cv::RNG::UNIFORM, 0, 256);
        return DisplayPicture{pixels, QSize(size.width, size.height)};
    };
    DisplayPicture lent = memory_picture({400, 300}, 11);
    ASSERT_FALSE(lent.image.empty());
    frame->show_picture(lent);
    EXPECT_TRUE(frame->shows_directly());
    EXPECT_EQ(wrong_pixels(on_screen(), lent), 0);
    EXPECT_EQ(frame->shown_image(), display_image(lent));

    // Drawn into while on the screen: what the server shows of it anew is the block itself.
    cv::rectangle(lent.image, cv::Rect(0, 0, 400, 300), cv::Scalar(0, 200, 0, 255), cv::FILLED);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    QLabel cover("cover");
    cover.setGeometry(window.geometry());
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    cover.hide();
    EXPECT_EQ(on_screen().pixel(200, 150) | 0xff000000u, qRgb(0, 200, 0));

    // The next pictures: the one before is let go once the server has read it.
    lent = DisplayPicture{};  // still held by the area
    EXPECT_EQ(memory->lent(), 1);
    const DisplayPicture next = memory_picture({400, 300}, 12);
    frame->show_picture(next);
    EXPECT_EQ(wrong_pixels(on_screen(), next), 0);
    const DisplayPicture plain = random_picture({640, 480}, {400, 300}, 13);
    frame->show_picture(plain);
    EXPECT_EQ(wrong_pixels(on_screen(), plain), 0);
    frame->show_picture(random_picture({640, 480}, {400, 300}, 14));
    EXPECT_EQ(memory->lent(), 1) << "only the picture still held here";

    // A picture of the memory at another size than the area's is drawn as any other.
    const DisplayPicture smaller = memory_picture({200, 150}, 15);
    frame->show_picture(DisplayPicture{smaller.image, QSize(400, 300)});
    EXPECT_TRUE(frame->shows_directly());
    EXPECT_EQ(wrong_pixels(on_screen(), DisplayPicture{smaller.image, QSize(400, 300)}), 0);
    EXPECT_EQ(memory_changed.count(), 1);
}

}  // namespace
