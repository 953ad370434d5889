#pragma once

#include <string>
#include <vector>

namespace velkarin {

// Which files the program currently fails to save. A file's failure episode begins with a
// failed save and ends with the next save of that file that succeeds; retries in between
// belong to the same episode. Each file has a shown name, which several files may share (the
// pending gains file is part of saving the history and shows as the history file). Used on
// the GUI thread by the wheel, which names the failing file on its status line.
class SaveFailures {
public:
    // A save of `file` failed. True when this begins the file's episode.
    bool failed(const std::string& file, const std::string& shown_name);
    // A save of `file` succeeded: its episode ends.
    void succeeded(const std::string& file);
    // The shown name of the failing file whose episode began last; empty when every file
    // saves. The status line names it.
    std::string status_name() const;

private:
    struct Failing {
        std::string file;
        std::string shown_name;
    };
    std::vector<Failing> failing_;  // in the order their episodes began
};

}  // namespace velkarin
