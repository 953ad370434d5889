#pragma once

#include <string>

namespace velkarin {

// `value` in fixed point with `decimals` places, rounded from its exact binary value to the
// nearest, ties to even (1.25 with one place is "1.2"); always "." as the decimal mark,
// whatever the C or Qt locale. A value that is not finite gives "---". Every number the program
// shows or prints goes through this one function, so a window, a console line and a stored
// record never disagree. Pure; any thread.
std::string format_fixed(double value, int decimals);

}  // namespace velkarin
