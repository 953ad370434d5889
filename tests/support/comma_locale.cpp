#include "comma_locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velkarin::testing {

bool use_comma_locale(const std::filesystem::path& folder) {
    // ISO-8859-1 compiles in a fraction of the time that UTF-8 takes; only numbers matter here.
    const std::string command = "localedef -i de_DE -f ISO-8859-1 '" +
                                (folder / "de_DE.ISO-8859-1").string() + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return false;
    setenv("LOCPATH", folder.c_str(), 1);
    if (std::setlocale(LC_NUMERIC, "de_DE.ISO-8859-1") == nullptr)
        return false;
    return std::strcmp(std::localeconv()->decimal_point, ",") == 0;
}

void restore_c_locale() {
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
}

}  // namespace velkarin::testing
