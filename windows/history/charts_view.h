#pragma once

#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "core/activity/chart_data.h"

class QComboBox;
class QGridLayout;
class QLabel;

namespace velkarin {

class BarChart;

// The history window's graph tab: totals for today, the last 7 and 30 days and all records,
// metres per day for the last 30 days (from the history records) and metres per ten minutes of
// a chosen night (from the activity log). Shows figures computed by the chart data functions.
// GUI thread only.
class ChartsView : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // `now` tells which day is today.
    ChartsView(std::filesystem::path activity_file, Clock now, QWidget* parent = nullptr);

    // Computes and shows the figures, once: the totals and days from `history_list`, the
    // nights from one chunked read of the activity log (only the nights' bins stay in memory). A
    // log that cannot be read prints one console line and shows no nights.
    void load(const nlohmann::ordered_json& history_list);
    bool loaded() const { return loaded_; }

    // Shows the night of `day` (one of those in the picker).
    void show_night(CalendarDay day);

    BarChart* day_chart = nullptr;
    BarChart* night_chart = nullptr;
    QComboBox* night_picker = nullptr;

private:
    void _set_totals(const HistoryTotals& totals);

    std::filesystem::path activity_file_;
    Clock now_;
    QGridLayout* totals_grid_ = nullptr;
    std::map<CalendarDay, NightActivity> nights_;
    bool loaded_ = false;
};

// "2026/12/14" and "12/14".
QString full_date_text(CalendarDay day);
QString short_date_text(CalendarDay day);

}  // namespace velkarin
