#pragma once

#include <filesystem>

namespace velkarin::testing {

// Switches the C library's LC_NUMERIC to German, whose decimal mark is a comma, as Qt does at
// start-up for a user with such a locale. True when the decimal mark is a comma afterwards.
// Restore with restore_c_locale(). The test's thread only.
// POSIX: the locale is compiled with localedef into `folder` and found through LOCPATH, so no
// system locale needs to be installed. Windows: the C runtime's "German_Germany.1252", which
// every Windows has; `folder` is not used.
bool use_comma_locale(const std::filesystem::path& folder);
void restore_c_locale();

}  // namespace velkarin::testing
