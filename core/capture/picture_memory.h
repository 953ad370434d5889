#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/core/mat.hpp>
#include <vector>

namespace velkarin {

// Memory that the display reads the shown pictures straight from (on X11, memory shared with
// the X server): the capture worker makes each picture there, at the size it is shown at, as
// 32-bit pixels, and the window hands it on without copying its pixels. Blocks of one picture
// each, made on demand by the owner's maker and kept for the next pictures of the same size, at
// most `max_blocks` lent at a time, each lent as a cv::Mat image that shares it (copies and
// regions of it too); a block comes back when the last image sharing it goes, on whichever
// thread that is. Made by the display's owner and kept alive by every image it lends.
// Thread-safe.
class PictureMemory : public std::enable_shared_from_this<PictureMemory> {
public:
    class Block {
    public:
        virtual ~Block() = default;
        // The block's bytes, as many as were asked for, aligned to at least ROW_ALIGN.
        virtual std::uint8_t* data() = 0;
    };
    // Makes a block of `bytes` (a picture's rows and SLACK_BYTES); nullptr where it cannot. Called
    // by `picture`, under the memory's lock, on the thread that asks for a picture.
    using MakeBlock = std::function<std::unique_ptr<Block>(std::size_t bytes)>;

    // Bytes of room past each picture's last row, which vector code that writes whole blocks of
    // pixels may write; what it leaves there means nothing.
    static constexpr std::size_t SLACK_BYTES = 64;
    // Where rows start: whole 64-byte lines, so that vector code writes every row with aligned
    // stores.
    static constexpr std::size_t ROW_ALIGN = 64;
    // The bytes from one row of a picture `width` pixels wide to the next.
    static std::size_t row_bytes(int width);

    // `max_blocks` at least 1.
    static std::shared_ptr<PictureMemory> make(MakeBlock make_block, int max_blocks);
    ~PictureMemory();
    PictureMemory(const PictureMemory&) = delete;
    PictureMemory& operator=(const PictureMemory&) = delete;

    // A picture of `size` (CV_8UC4, each row starting at a multiple of ROW_ALIGN bytes from the
    // block's start, which is aligned as much) in a block of its own, the caller's and that of
    // every image sharing it until the last of them goes; an empty image where `max_blocks` are
    // lent or no block could be made. Its pixels are as the block's last user left them. A new
    // size lets the kept blocks of the old one go.
    cv::Mat picture(cv::Size size);
    // The block that holds `image`, when `image` is a whole picture lent by this memory;
    // nullptr for any other image (a region of one, a copy, another memory's).
    Block* block_of(const cv::Mat& image) const;
    // How many blocks are lent now.
    int lent() const;

private:
    class Lender;
    struct Loan;

    PictureMemory(MakeBlock make_block, int max_blocks);
    // A lent block comes back (Lender::deallocate).
    void _returned(std::unique_ptr<Block> block, std::size_t bytes);

    const MakeBlock make_block_;
    const int max_blocks_;
    const std::unique_ptr<Lender> lender_;
    mutable std::mutex mutex_;
    std::size_t bytes_ = 0;                     // of the pictures asked for last
    std::vector<std::unique_ptr<Block>> kept_;  // free blocks of bytes_
    int lent_ = 0;
};

}  // namespace velkarin
