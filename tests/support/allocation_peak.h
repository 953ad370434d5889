#pragma once

#include <cstddef>

namespace velkarin::testing {

// The most heap memory a test program held at once during a stretch of code, counted by the
// operator new and delete of allocation_peak.cpp (linked into that program; glibc and the Windows C
// runtime). One measurement at a time; allocations on every thread count.
class AllocationPeak {
public:
    // Starts measuring from what is held now.
    AllocationPeak();
    // The most bytes held at once since the start, beyond those held at the start.
    std::size_t bytes() const;

private:
    std::size_t start_;
};

}  // namespace velkarin::testing
