#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "core/capture/picture_memory.h"

namespace velkarin::testing {

// A block of the display's memory on the heap, aligned as PictureMemory asks: what tests give
// the capture and the wheel in place of memory shared with a display server.
class HeapPictureBlock : public PictureMemory::Block {
public:
    explicit HeapPictureBlock(std::size_t bytes)
        : data_(static_cast<std::uint8_t*>(
              ::operator new (bytes, std::align_val_t{PictureMemory::ROW_ALIGN}))) {}
    ~HeapPictureBlock() override {
        ::operator delete (data_, std::align_val_t{PictureMemory::ROW_ALIGN});
    }
    HeapPictureBlock(const HeapPictureBlock&) = delete;
    HeapPictureBlock& operator=(const HeapPictureBlock&) = delete;

    std::uint8_t* data() override { return data_; }

private:
    std::uint8_t* data_;
};

// Memory of at most `blocks` heap blocks.
inline std::shared_ptr<PictureMemory> heap_picture_memory(int blocks) {
    return PictureMemory::make(
        [](std::size_t bytes) { return std::make_unique<HeapPictureBlock>(bytes); }, blocks);
}

}  // namespace velkarin::testing
