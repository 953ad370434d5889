#pragma once

#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/activity/actogram.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;

namespace velkarin {

class ActogramChart;
class SwitchButton;

// The history window's actogram tab: the controls of the actogram (double plot, bin width,
// range, day start, bar measure, the value of a full bar), the chart in a scroll area, and the
// buttons of its files (PNG, AWD with its name, binned CSV), which the window connects. Reads
// the activity log for the range shown (read_actogram) when first loaded and again when a
// control that changes the bins changes. GUI thread only.
class ActogramView : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // The range choices, in the order of range_picker: days, or 0 for all of the log.
    static constexpr int RANGE_DAYS[] = {7, 14, 30, 90, 0};

    // `now` tells which row is the last.
    ActogramView(std::filesystem::path activity_file, Clock now, QWidget* parent = nullptr);

    // Reads and shows the actogram, once; later calls do nothing.
    void load();
    bool loaded() const { return loaded_; }

    // The bins the controls choose, with the range's days filled in from `now`.
    ActogramChoice choice() const;
    // The text of name_entry.
    std::string awd_name() const;
    // The actogram shown (none before load()).
    const std::shared_ptr<const Actogram>& actogram() const { return actogram_; }

    // Writes the chart as PNG at twice its size in device pixels. False with `error` when
    // the file cannot be written.
    bool save_image(const std::filesystem::path& path, std::string& error) const;

    SwitchButton* double_plot = nullptr;
    QComboBox* bin_picker = nullptr;        // ACTOGRAM_BIN_MINUTES, 10 chosen
    QComboBox* range_picker = nullptr;      // RANGE_DAYS, 14 chosen
    QComboBox* day_start_picker = nullptr;  // 0:00 to 23:00
    QRadioButton* show_entries = nullptr;
    QRadioButton* show_distance = nullptr;
    QDoubleSpinBox* axis_max = nullptr;  // 0 shows "自動"
    QScrollArea* scroll = nullptr;
    ActogramChart* chart = nullptr;
    QPushButton* btn_save_image = nullptr;
    QLineEdit* name_entry = nullptr;
    QPushButton* btn_export_awd = nullptr;
    QPushButton* btn_export_csv = nullptr;

private:
    // Reads the log again for the current choice, then shows it.
    void _reload();
    // Shows the actogram read last with the current display options.
    void _show();

    std::filesystem::path activity_file_;
    Clock now_;
    std::shared_ptr<const Actogram> actogram_;
    bool loaded_ = false;
};

}  // namespace velkarin
