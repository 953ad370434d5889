#pragma once

#include <sys/resource.h>

#include <csignal>

namespace velkarin::testing {

// Limits the size of the files the test program writes, as a full disk would: a write that
// reaches the limit stops there and the next one fails with EFBIG (SIGXFSZ is ignored meanwhile
// so that it does not end the program). The old limit and signal handling come back on
// destruction. POSIX only.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_limit_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_limit_;
        limit.rlim_cur = bytes;
        set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_limit_);
        std::signal(SIGXFSZ, old_handler_);
    }

    // Whether the limit is in force (a hard limit below it refuses it).
    bool set() const { return set_; }

private:
    rlimit old_limit_{};
    void (*old_handler_)(int) = SIG_DFL;
    bool set_ = false;
};

}  // namespace velkarin::testing
