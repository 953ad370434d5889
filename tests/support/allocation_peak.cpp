/*
 * Replaces the global operator new and delete so that each block adds its usable size to a running
 * total, `held`, and pushes up a high-water mark, `peak`. An AllocationPeak sets the mark to the
 * current total when it is built and later reports how far the mark has risen above that.
 */
#include "allocation_peak.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// The size of a block the C library handed out, at least the size asked for.
std::size_t usable_size(void* block) {
#ifdef _WIN32
    return _msize(block);
#else
    return malloc_usable_size(block);
#endif
}

std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

void* allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    const std::size_t now = held += usable_size(block);
    std::size_t high = peak.load();
    // A failed exchange reloads `high`, so the loop ends once this total is stored or another
    // thread has stored one at least as high.
    while (now > high && !peak.compare_exchange_weak(high, now)) {
    }
    return block;
}

void release(void* block) noexcept {
    if (block == nullptr)
        return;
    held -= usable_size(block);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}

namespace velkarin::testing {

AllocationPeak::AllocationPeak() : start_(held.load()) {
    peak = start_;
}

std::size_t AllocationPeak::bytes() const {
    return peak.load() - start_;
}

}  // namespace velkarin::testing
