#include "core/capture/picture_memory.h"

#include <stdexcept>
#include <utility>

namespace velkarin {

// What a lent image's shared data carries: the block, how large it was asked for, and the
// memory it goes back to, kept alive by the loan.
struct PictureMemory::Loan {
    std::unique_ptr<Block> block;
    std::size_t bytes;
    std::shared_ptr<PictureMemory> memory;
};

// The allocator named by each lent image's shared data: OpenCV calls `deallocate` when the last
// image sharing the data goes. The images themselves name no allocator, so an image made anew in
// their place takes OpenCV's own memory; the allocation calls only pass on to it.
class PictureMemory::Lender : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, std::size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag flags,
                  cv::UMatUsageFlags usage) const override {
        return cv::Mat::getStdAllocator()->allocate(data, flags, usage);
    }
    void deallocate(cv::UMatData* data) const override {
        auto* loan = static_cast<Loan*>(data->userdata);
        // Holds the memory, and so this allocator, until the block is back.
        const std::shared_ptr<PictureMemory> memory = std::move(loan->memory);
        memory->_returned(std::move(loan->block), loan->bytes);
        delete loan;
        delete data;
    }
};

std::shared_ptr<PictureMemory> PictureMemory::make(MakeBlock make_block, int max_blocks) {
    if (max_blocks < 1)
        throw std::invalid_argument("PictureMemory: no blocks");
    return std::shared_ptr<PictureMemory>(new PictureMemory(std::move(make_block), max_blocks));
}

PictureMemory::PictureMemory(MakeBlock make_block, int max_blocks)
    : make_block_(std::move(make_block)),
      max_blocks_(max_blocks),
      lender_(std::make_unique<Lender>()) {}

PictureMemory::~PictureMemory() = default;

std::size_t PictureMemory::row_bytes(int width) {
    const std::size_t packed = static_cast<std::size_t>(width) * 4;
    return (packed + ROW_ALIGN - 1) / ROW_ALIGN * ROW_ALIGN;
}

cv::Mat PictureMemory::picture(cv::Size size) {
    if (size.width < 1 || size.height < 1)
        return {};
    const std::size_t step = row_bytes(size.width);
    const std::size_t bytes = step * static_cast<std::size_t>(size.height);
    std::unique_ptr<Block> block;
    std::vector<std::unique_ptr<Block>> old_size;  // let go outside the lock
    {
        const std::lock_guard guard(mutex_);
        if (bytes != bytes_) {
            old_size.swap(kept_);
            bytes_ = bytes;
        }
        if (lent_ >= max_blocks_)
            return {};
        if (!kept_.empty()) {
            block = std::move(kept_.back());
            kept_.pop_back();
        } else {
            block = make_block_(bytes + SLACK_BYTES);
            if (!block)
                return {};
        }
        ++lent_;
    }
    cv::Mat image(size, CV_8UC4, block->data(), step);
    auto* data = new cv::UMatData(lender_.get());
    data->data = data->origdata = block->data();
    data->size = bytes;
    data->userdata = new Loan{std::move(block), bytes, shared_from_this()};
    data->refcount = 1;
    image.u = data;
    return image;
}

PictureMemory::Block* PictureMemory::block_of(const cv::Mat& image) const {
    if (image.u == nullptr || image.u->currAllocator != lender_.get() ||
        image.data != image.u->origdata || image.type() != CV_8UC4 ||
        image.step[0] != row_bytes(image.cols) ||
        image.step[0] * static_cast<std::size_t>(image.rows) != image.u->size)
        return nullptr;
    return static_cast<const Loan*>(image.u->userdata)->block.get();
}

int PictureMemory::lent() const {
    const std::lock_guard guard(mutex_);
    return lent_;
}

void PictureMemory::_returned(std::unique_ptr<Block> block, std::size_t bytes) {
    {
        const std::lock_guard guard(mutex_);
        --lent_;
        if (bytes == bytes_ && static_cast<int>(kept_.size()) < max_blocks_) {
            kept_.push_back(std::move(block));
            return;
        }
    }
    // A block of an old size goes outside the lock.
    block.reset();
}

}  // namespace velkarin
