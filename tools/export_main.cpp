// velkarin-export: writes the bins of an activity log as an AWD file (ClockLab's text format)
// or a CSV, with the same unit and so the same bytes as the history window's exports.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/common/system_error_text.h"
#include "core/common/text_file.h"
#include "core/activity/actogram.h"

namespace {

// Every failure ends with this status: argument errors, failures while reading or writing, and the
// exceptions caught in main all go through fail().
constexpr int EXIT_BAD_INPUT = 2;

// The bin sizes are spelled out here and again in the --bin error message, while valid_bin() goes
// by ACTOGRAM_BIN_MINUTES. A change to that list needs both texts changed too.
const char* const USAGE =
    "Usage: velkarin-export --format awd|csv --bin MINUTES [--from YYYY-MM-DD] [--to YYYY-MM-DD]\n"
    "                       [--day-start HOUR] [--name NAME] ACTIVITY.csv OUT\n"
    "\n"
    "Writes the activity log ACTIVITY.csv (as the Velkarin application keeps it) in bins of\n"
    "MINUTES to OUT, as the history window's actogram exports do. Rows of 24 hours start at\n"
    "HOUR on the local clock on the first day, one per day to the last.\n"
    "\n"
    "  --format awd|csv  awd: ClockLab's text format, one count of entries per bin, -1 where the\n"
    "                    bin is missing; csv: start,entries,rotations,distance_m,missing\n"
    "  --bin MINUTES     1, 5, 10, 30 or 60\n"
    "  --from DAY        the first row's day (default: the log's first)\n"
    "  --to DAY          the last row's day (default: the log's last)\n"
    "  --day-start HOUR  0 to 23 (default 0)\n"
    "  --name NAME       the AWD file's name line, printable ASCII (default velkarin)\n"
    "  --help            show this text\n"
    "\n"
    "A bin is missing when more than half of it was not measured: no line for its minutes, or\n"
    "seconds without a picture.\n"
    "Exit status: 0 on success, 2 on any failure (a bad argument, a log that cannot be read, an\n"
    "output that cannot be written), with one message on standard error.\n";

// Returns the exit status as well as printing, so a caller can report and stop in one statement:
// `return fail(...)`.
int fail(const std::string& message) {
    std::cerr << "velkarin-export: " << message << '\n';
    return EXIT_BAD_INPUT;
}

// A whole number from `low` to `high` and nothing else.
std::optional<int> whole_number(std::string_view text, int low, int high) {
    // At most four characters keeps the value at 9999 or below, so the sum cannot overflow an int.
    // Leading zeros count towards the four: "0060" gives 60, "00060" is refused.
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        // Signs, spaces and decimal points are refused here too, so "+5" and "5 " are not numbers.
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// Takes exactly YYYY-MM-DD with zero-padded fields; "2024-2-05" has nine characters and is
// refused. The length check comes first because the fixed positions read after it rely on it.
std::optional<velkarin::CalendarDay> calendar_day(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    const std::optional<int> y = whole_number(text.substr(0, 4), 1, 9999);
    const std::optional<int> m = whole_number(text.substr(5, 2), 1, 12);
    const std::optional<int> d = whole_number(text.substr(8, 2), 1, 31);
    if (!y || !m || !d)
        return std::nullopt;
    const velkarin::CalendarDay day{std::chrono::year{*y},
                                    std::chrono::month{static_cast<unsigned>(*m)},
                                    std::chrono::day{static_cast<unsigned>(*d)}};
    // The ranges above let any month have 31 days. "2023-02-30" passes them as 2023, 2 and 30, and
    // is refused only here, where month lengths and leap years count.
    if (!day.ok())
        return std::nullopt;
    return day;
}

// Narrows what whole_number() let through: 7 lies between 1 and 60 but is not an offered bin size.
bool valid_bin(int minutes) {
    for (const int offered : velkarin::ACTOGRAM_BIN_MINUTES)
        if (offered == minutes)
            return true;
    return false;
}

// Parses all arguments first, then checks that the required ones are there, and only then touches
// the files. Options and paths may come in any order, and a repeated option takes its last value.
// --help ends the run as soon as it is reached, so a bad argument before it still fails.
int run(int argc, char** argv) {
    std::optional<velkarin::ActogramFormat> format;
    std::optional<int> bin;
    velkarin::ActogramChoice choice;
    std::string name = "velkarin";
    std::string paths[2];
    int path_count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << USAGE;
            return 0;
        }
        // A lone "-" or an empty argument is not an option and is taken as a path.
        const bool option = arg.size() > 1 && arg[0] == '-';
        if (option && arg != "--format" && arg != "--bin" && arg != "--from" && arg != "--to" &&
            arg != "--day-start" && arg != "--name")
            return fail("unknown option " + std::string(arg) + " (see --help)");
        if (option && i + 1 >= argc)
            return fail(std::string(arg) + " needs a value (see --help)");
        // Moves `i` past the option's value, which is taken as it stands even if it starts with a
        // dash: in `--name --help` the name is "--help". The check above guarantees that argv[i +
        // 1] exists.
        const std::string_view value = option ? std::string_view(argv[++i]) : arg;
        if (arg == "--format") {
            if (value == "awd")
                format = velkarin::ActogramFormat::Awd;
            else if (value == "csv")
                format = velkarin::ActogramFormat::Csv;
            else
                return fail("--format is awd or csv, not " + std::string(value));
        } else if (arg == "--bin") {
            bin = whole_number(value, 1, 60);
            if (!bin || !valid_bin(*bin))
                return fail("--bin is 1, 5, 10, 30 or 60, not " + std::string(value));
        } else if (arg == "--from" || arg == "--to") {
            const std::optional<velkarin::CalendarDay> day = calendar_day(value);
            if (!day)
                return fail(std::string(arg) + " needs a date YYYY-MM-DD, not " +
                            std::string(value));
            (arg == "--from" ? choice.first_day : choice.last_day) = day;
        } else if (arg == "--day-start") {
            const std::optional<int> hour = whole_number(value, 0, 23);
            if (!hour)
                return fail("--day-start is an hour from 0 to 23, not " + std::string(value));
            choice.day_start_hour = *hour;
        } else if (arg == "--name") {
            if (!velkarin::valid_awd_name(value))
                return fail("--name must be 1 to 64 printable ASCII characters");
            name = value;
        } else if (path_count < 2) {
            // The order decides the meaning: the first path is the activity log, the second the
            // output.
            paths[path_count++] = arg;
        } else {
            return fail("too many arguments: one activity log and one output (see --help)");
        }
    }
    if (!format)
        return fail("no --format given (see --help)");
    if (!bin)
        return fail("no --bin given (see --help)");
    if (path_count < 2)
        return fail("an activity log and an output file are needed (see --help)");
    // Compared only when both days were given. Equal days are allowed and ask for a single row.
    if (choice.first_day && choice.last_day && *choice.last_day < *choice.first_day)
        return fail("--to is before --from");
    choice.bin_minutes = *bin;

    const std::filesystem::path log = std::filesystem::path(paths[0]);
    std::error_code ec;
    // The error_code overload makes a failed lookup return false instead of throwing, so a missing
    // file, a directory and an unreadable path all end in this message.
    if (!std::filesystem::is_regular_file(log, ec))
        return fail("activity log not found: " + paths[0]);
    std::optional<velkarin::Actogram> actogram;
    std::string error;
    if (!velkarin::read_actogram(log, choice, actogram, error))
        return fail(error);
    // Checked before writing, so a range that had to be cut gives an error and no shortened
    // export. The message turns the bin limit into days: bins of 5 minutes make 1440 / 5 = 288 a
    // day, and the limit is divided by that. valid_bin() has already ruled out a size that would
    // make the divisor zero.
    if (actogram->clipped_days() > 0)
        return fail("the range is longer than " +
                    std::to_string(velkarin::ACTOGRAM_MAX_BINS / (1440 / *bin)) +
                    " days for bins of " + std::to_string(*bin) + " minutes; give --from");
    // `format` and `bin` can be dereferenced from here back to the checks after the loop, which
    // return when either is unset.
    if (!velkarin::write_actogram(*actogram, *format, name, std::filesystem::path(paths[1]), error))
        return fail(error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Whatever goes wrong ends as one message and the status of bad input, never as an abort.
    try {
        // Expected failures come back as a return value from run(); the handlers below see only
        // what was thrown.
        return run(argc, argv);
    } catch (const std::exception& e) {
        return fail(velkarin::exception_text(e));
    } catch (...) {
        return fail("unknown error");
    }
}
