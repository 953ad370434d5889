/*
 * Keeps one entry per failing file in the order the episodes began, so a repeated failure is not
 * reported as new and the last entry supplies the status name.
 */
#include "core/wheel/save_failures.h"

#include <algorithm>

namespace velkarin {

bool SaveFailures::failed(const std::string& file, const std::string& shown_name) {
    const auto same = [&file](const Failing& f) { return f.file == file; };
    if (std::find_if(failing_.begin(), failing_.end(), same) != failing_.end())
        return false;
    failing_.push_back({file, shown_name});
    return true;
}

void SaveFailures::succeeded(const std::string& file) {
    // A file without an entry changes nothing.
    std::erase_if(failing_, [&file](const Failing& f) { return f.file == file; });
}

std::string SaveFailures::status_name() const {
    return failing_.empty() ? std::string() : failing_.back().shown_name;
}

}  // namespace velkarin
