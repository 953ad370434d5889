// The history file: its records, their rounding and times, loads, reloads and failed saves.
// Built for Linux and for Windows; a save cut short by a file size limit is in
// test_history_store_posix.cpp.

#include <gtest/gtest.h>

#include <functional>

#include "core/records/history_manager.h"
#include "tests/history/history_store_test.h"

using namespace velkarin;
using velkarin::testing::HistoryStore;
using velkarin::testing::local_time;
using velkarin::testing::StdoutCapture;
using Json = nlohmann::ordered_json;

// Rounds the double as it is stored, not the decimal it was typed as. 2.675 is stored slightly
// below itself and gives 2.67, and 0.15 gives 0.1 for the same reason, while 0.05 is stored
// slightly above and gives 0.1. True ties such as 12.25 and 0.125 go to the even digit, giving
// 12.2 and 0.12.
TEST(HistoryRounding, CorrectlyRoundedTiesToEvenOnTheBinaryValue) {
    const struct {
        double value;
        int decimals;
        double expected;
    } cases[] = {
        {2.675, 2, 2.67}, {12.25, 1, 12.2}, {12.35, 1, 12.3},      {0.125, 2, 0.12},
        {0.375, 2, 0.38}, {1.005, 2, 1.0},  {2.5, 0, 2.0},         {3.0, 1, 3.0},
        {-1.25, 1, -1.2}, {-0.04, 1, -0.0}, {19.634954, 2, 19.63}, {1e20, 2, 1e20},
        {0.05, 1, 0.1},   {0.15, 1, 0.1},   {0.25, 1, 0.2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round_decimal(c.value, c.decimals), c.expected)
            << c.value << " to " << c.decimals;
    }
    // -0.0 and 0.0 compare equal, so the table above can't tell whether the sign was kept.
    EXPECT_TRUE(std::signbit(round_decimal(-0.04, 1)));
}

// local_time() starts at 09:05 and its first argument moves it by minutes: 5 + 540 back reaches
// 00:00, and 894 forward reaches 23:59, the two ends of the day.
TEST(HistoryTime, LocalTimeIsZeroPaddedOnA24HourClock) {
    EXPECT_EQ(format_record_time(local_time()), "2024/05/01 09:05");
    EXPECT_EQ(format_record_time(local_time(-5 - 9 * 60)), "2024/05/01 00:00");
    EXPECT_EQ(format_record_time(local_time(14 * 60 + 54)), "2024/05/01 23:59");
}

// Fixes the file's exact form: four spaces of indentation, keys in the order datetime, rotations,
// distance, no newline at the end, and the newest record on top.
TEST_F(HistoryStore, ByteExactFileNewestFirst) {
    HistoryManager history = make(file());
    history.add_record(12.25, 19.634954);
    // The manager made above takes its time from `now`, so moving it a minute on changes the next
    // record's time.
    now = local_time(1);
    // Started after the first save, so just the second save's message is caught.
    StdoutCapture out;
    history.add_record(3.0, 2.675);
    EXPECT_EQ(out.take(), "履歴を保存しました: 2件\n");
    EXPECT_EQ(slurp(file()),
              "[\n"
              "    {\n"
              "        \"datetime\": \"2024/05/01 09:06\",\n"
              "        \"rotations\": 3.0,\n"
              "        \"distance\": 2.67\n"
              "    },\n"
              "    {\n"
              "        \"datetime\": \"2024/05/01 09:05\",\n"
              "        \"rotations\": 12.2,\n"
              "        \"distance\": 19.63\n"
              "    }\n"
              "]");
    EXPECT_EQ(history.get_all().size(), 2u);
    // Compares addresses: get_all() must hand out the list itself and not a copy.
    EXPECT_EQ(&history.get_all(), &history.history_list);
}

// A record is kept when at least one of the two values is above zero. Otherwise nothing is stored,
// printed or written.
TEST_F(HistoryStore, AddRecordEdgeCases) {
    struct Case {
        const char* name;
        double rotations;
        double distance;
        bool added;
        // Null in the cases where nothing is added, as these two values aren't looked at then.
        Json rotations_stored;
        Json distance_stored;
    };
    const Case cases[] = {
        {"both zero", 0.0, 0.0, false, nullptr, nullptr},
        {"both negative", -1.0, -0.5, false, nullptr, nullptr},
        {"rotations only", 0.5, 0.0, true, 0.5, 0.0},
        {"distance only", 0.0, 0.01, true, 0.0, 0.01},
        {"negative rotations kept, rounded", -1.26, 3.0, true, -1.3, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins without a file, so a leftover record can't change the count in the
        // message or make the file exist.
        std::filesystem::remove(file());
        HistoryManager history = make(file());
        StdoutCapture out;
        history.add_record(c.rotations, c.distance);
        const std::string printed = out.take();
        if (!c.added) {
            EXPECT_EQ(printed, "");
            EXPECT_TRUE(history.history_list.empty());
            EXPECT_FALSE(std::filesystem::exists(file()));
            continue;
        }
        EXPECT_EQ(printed, "履歴を保存しました: 1件\n");
        // The same record is expected in memory and in the file, so the values are rounded before
        // they are stored and not just when written.
        const Json expected = {
            {"datetime", "2024/05/01 09:05"},
            {"rotations", c.rotations_stored},
            {"distance", c.distance_stored},
        };
        EXPECT_EQ(history.history_list, Json::array({expected}));
        EXPECT_EQ(Json::parse(slurp(file())), Json::array({expected}));
    }
}

// The second time is 59 seconds later but still the same minute. Times are stored to the minute
// and aren't unique, so nothing may use them as a key.
TEST_F(HistoryStore, SameMinuteTwiceKeepsBoth) {
    HistoryManager history = make(file());
    history.add_record(1.0, 1.0);
    now = local_time(0, 59);
    history.add_record(2.0, 2.0);
    ASSERT_EQ(history.history_list.size(), 2u);
    EXPECT_EQ(history.history_list[0]["datetime"], history.history_list[1]["datetime"]);
    EXPECT_EQ(history.history_list[0]["rotations"], 2.0);
}

// A missing file is an ordinary first start: no message, an empty list, and no folder created
// until there is a record to save.
TEST_F(HistoryStore, MissingFileAndFolderAreCreatedByTheFirstRecord) {
    const auto nested = dir / "a" / "b" / "history.json";
    StdoutCapture out;
    HistoryManager history = make(nested);
    EXPECT_EQ(out.take(), "");
    EXPECT_TRUE(history.history_list.empty());
    EXPECT_FALSE(std::filesystem::exists(nested));
    history.add_record(1.5, 1.26);
    EXPECT_EQ(Json::parse(slurp(nested)).size(), 1u);
}

// Separates unreadable text, which prints a load error, from valid JSON that isn't a list, which
// prints nothing. In both the list ends up empty. Elements of a list are taken as they are,
// whatever their type.
TEST_F(HistoryStore, LoadCases) {
    const struct {
        const char* name;
        std::string content;
        bool load_error;
        Json list;
    } cases[] = {
        {"empty array", "[]", false, Json::array()},
        {"object at the top", R"({"datetime": "x"})", false, Json::array()},
        {"number at the top", "42", false, Json::array()},
        {"null at the top", "null", false, Json::array()},
        {"entries as they stand", R"([5, {"datetime": "2024/01/01 00:00"}, "x", [1]])", false,
         Json::parse(R"([5, {"datetime": "2024/01/01 00:00"}, "x", [1]])")},
        {"not JSON", "[{", true, Json::array()},
        {"empty file", "", true, Json::array()},
        {"nested 100,000 levels deep", std::string(100000, '[') + std::string(100000, ']'), true,
         Json::array()},
        {"not UTF-8", "[\"\xff\"]", true, Json::array()},
    };
    // The deeply nested case must come back as an ordinary load error, without using up the stack.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(file(), c.content);
        StdoutCapture out;
        HistoryManager history = make(file());
        const std::string printed = out.take();
        if (c.load_error) {
            EXPECT_EQ(printed.rfind("History load error: ", 0), 0u) << printed;
        } else {
            EXPECT_EQ(printed, "");
        }
        EXPECT_EQ(history.history_list, c.list);
    }
}

// Entries the program doesn't understand belong to the user and must survive a save. The integer 3
// stays 3 beside the new record's 1.0, and the Japanese text is written as UTF-8 and not as
// escapes.
TEST_F(HistoryStore, NonRecordEntriesAreWrittenBackUnchanged) {
    put(file(),
        R"([7, {"note": "手書き", "n": [1, 2]}, {"datetime": "2024/01/01 00:00", "rotations": 3, "distance": 1.5}])");
    HistoryManager history = make(file());
    history.add_record(1.0, 2.0);
    EXPECT_EQ(slurp(file()),
              "[\n"
              "    {\n"
              "        \"datetime\": \"2024/05/01 09:05\",\n"
              "        \"rotations\": 1.0,\n"
              "        \"distance\": 2.0\n"
              "    },\n"
              "    7,\n"
              "    {\n"
              "        \"note\": \"手書き\",\n"
              "        \"n\": [\n"
              "            1,\n"
              "            2\n"
              "        ]\n"
              "    },\n"
              "    {\n"
              "        \"datetime\": \"2024/01/01 00:00\",\n"
              "        \"rotations\": 3,\n"
              "        \"distance\": 1.5\n"
              "    }\n"
              "]");
}

// Covers text that doesn't parse and JSON that isn't a list. The second prints no error when
// loaded, but saving over it would still lose what it held, so both are copied aside.
TEST_F(HistoryStore, FilesThatFailedToLoadAreCopiedAsideBeforeTheFirstSave) {
    const std::string cases[] = {"[{ broken", R"({"records": [1, 2, 3]})"};
    for (const auto& content : cases) {
        SCOPED_TRACE(content);
        for (const auto& name : entries())
            std::filesystem::remove(dir / name);
        put(file(), content);
        HistoryManager history = make(file());
        history.add_record(1.0, 1.0);
        // A second save must not make another copy: two files are expected in all, the history and
        // one backup with the old content.
        history.add_record(2.0, 2.0);
        const auto names = entries();
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0], "history.json");
        EXPECT_EQ(names[1].rfind("history.json.bak-", 0), 0u);
        EXPECT_EQ(slurp(dir / names[1]), content);
        EXPECT_EQ(Json::parse(slurp(file())).size(), 2u);
    }
}

// A record that couldn't be saved stays in memory, survives a reload and goes into the file with
// the next save that succeeds.
TEST_F(HistoryStore, UnwritableFolderKeepsTheRecordUntilASaveSucceeds) {
    const auto blocked = dir / "blocked";
    // This makes creating the folder fail for every user, whereas permission bits wouldn't stop an
    // administrator.
    put(blocked, "");  // a file where the folder should be
    const auto path = blocked / "history.json";
    HistoryManager history = make(path);
    StdoutCapture out;
    history.add_record(1.0, 2.0);
    const std::string printed = out.take();
    EXPECT_EQ(printed.rfind("History save error: ", 0), 0u) << printed;
    EXPECT_EQ(printed.find("履歴を保存しました"), std::string::npos);
    ASSERT_EQ(history.history_list.size(), 1u);

    // The history window reloads from the file: the unsaved record survives the reload.
    std::string error;
    // With no file to read, the reload counts as a success and not as an error, and the list still
    // keeps what hasn't been saved.
    EXPECT_TRUE(history.reload(error)) << error;
    ASSERT_EQ(history.history_list.size(), 1u);
    EXPECT_EQ(history.history_list[0]["rotations"], 1.0);

    // Once the folder can be made, the next record's save writes both.
    std::filesystem::remove(blocked);
    now = local_time(2);
    history.add_record(3.0, 4.0);
    const Json saved = Json::parse(slurp(path));
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0]["rotations"], 3.0);
    EXPECT_EQ(saved[1]["rotations"], 1.0);
    EXPECT_TRUE(history.reload(error)) << error;
    // Once saved, a record must no longer count as pending, or the reload would add it to the copy
    // read from the file.
    EXPECT_EQ(history.history_list, saved);  // no duplicate after a successful save
}

// Unlike a failed first load, a failed reload leaves good records in memory. The list stays as it
// was, and the next save writes it over the file without a backup.
TEST_F(HistoryStore, FailedReloadKeepsTheRecordsHeldAndCopiesNothingAside) {
    const std::string three =
        R"([{"datetime": "2024/01/03 00:00", "rotations": 3, "distance": 3.0},
            {"datetime": "2024/01/02 00:00", "rotations": 2, "distance": 2.0},
            {"datetime": "2024/01/01 00:00", "rotations": 1, "distance": 1.0}])";
    const auto aside = dir / "elsewhere";
    const struct {
        const char* name;
        std::function<void()> spoil;    // makes the next read fail
        // In the first case the real file is put back. In the other two the spoilt text is still
        // there when the record is saved, so the save itself replaces it.
        std::function<void()> restore;  // undoes it before the save, or leaves it
    } cases[] = {
        {"held by another program (a folder in its place)",
         [&] {
             std::filesystem::rename(file(), aside);
             std::filesystem::create_directory(file());
         },
         [&] {
             std::filesystem::remove(file());
             std::filesystem::rename(aside, file());
         }},
        {"caught half-written", [&] { put(file(), "[{\"datetime\": "); }, [] {}},
        {"not a list", [&] { put(file(), "{}"); }, [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all rather than remove, because a case that stopped halfway can leave a folder
        // behind.
        for (const auto& name : entries())
            std::filesystem::remove_all(dir / name);
        put(file(), three);
        HistoryManager history = make(file());
        ASSERT_EQ(history.history_list.size(), 3u);

        c.spoil();
        StdoutCapture out;
        std::string error;
        EXPECT_FALSE(history.reload(error));
        const std::string printed = out.take();
        EXPECT_FALSE(error.empty());
        // The caller and the console get the same text, so the window can show what was printed.
        EXPECT_EQ(printed, "History load error: " + error + "\n");
        EXPECT_EQ(history.history_list, Json::parse(three));

        c.restore();
        history.add_record(4.0, 4.0);
        EXPECT_EQ(entries(), std::vector<std::string>{"history.json"});
        const Json saved = Json::parse(slurp(file()));
        // The three records held plus the new one. The oldest, with 1 rotation, is now last.
        ASSERT_EQ(saved.size(), 4u);
        EXPECT_EQ(saved[3]["rotations"], 1);
    }
}

// The failed first load would have the next save keep a copy of the file. A later reload that
// succeeds has to cancel that, because its records are then in the list and nothing would be lost.
TEST_F(HistoryStore, ReloadAfterAFailedFirstLoadTakesTheFileOnceItReads) {
    put(file(), "[{ broken");
    HistoryManager history = make(file());
    EXPECT_TRUE(history.history_list.empty());
    put(file(), R"([{"datetime": "2024/01/01 00:00", "rotations": 1, "distance": 1.0}])");
    std::string error;
    EXPECT_TRUE(history.reload(error)) << error;
    ASSERT_EQ(history.history_list.size(), 1u);
    history.add_record(2.0, 2.0);
    // The file read after all: nothing to keep aside, both records in it.
    EXPECT_EQ(entries(), std::vector<std::string>{"history.json"});
    EXPECT_EQ(Json::parse(slurp(file())).size(), 2u);
}
