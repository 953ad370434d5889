#include "comma_locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velkarin::testing {

bool use_comma_locale(const std::filesystem::path& folder) {
#ifdef _WIN32
    // Windows has every locale built in: nothing to compile into `folder`.
    (void)folder;
    if (std::setlocale(LC_NUMERIC, "German_Germany.1252") == nullptr)
        return false;
#else
    // ISO-8859-1 compiles in a fraction of the time that UTF-8 takes; only numbers matter here.
    const std::string command = "localedef -i de_DE -f ISO-8859-1 '" +
                                (folder / "de_DE.ISO-8859-1").string() + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return false;
    setenv("LOCPATH", folder.c_str(), 1);
    if (std::setlocale(LC_NUMERIC, "de_DE.ISO-8859-1") == nullptr)
        return false;
#endif
    return std::strcmp(std::localeconv()->decimal_point, ",") == 0;
}

void restore_c_locale() {
    std::setlocale(LC_NUMERIC, "C");
#ifndef _WIN32
    unsetenv("LOCPATH");
#endif
}

}  // namespace velkarin::testing
