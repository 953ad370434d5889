#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "core/settings/settings_map.h"

class QButtonGroup;
class QRadioButton;
class QWidget;

namespace velkarin {

// Radio buttons bound to one shared selection value. The value is the text of the selected
// button, or whatever value was put in from the settings map, in which case no button is
// selected and the value stays as it was given. GUI thread only; the buttons belong to the
// widget they are created in.
class RadioGroup {
public:
    // `handler` runs each time the user selects one of the buttons (the value is already set),
    // never when code calls `set`. It may be empty.
    explicit RadioGroup(QWidget* owner, std::function<void()> handler = {});
    RadioGroup(const RadioGroup&) = delete;
    RadioGroup& operator=(const RadioGroup&) = delete;

    // A new button showing `label` that stands for `value`.
    QRadioButton* add_button(const QString& label, const std::string& value, QWidget* parent);

    // Puts in a value and selects the matching button, or none; runs no handler.
    void set(const SettingsMap& value);
    const SettingsMap& get() const { return value_; }

    // The button standing for `value`, or nullptr.
    QRadioButton* button(const std::string& value) const;

private:
    void on_clicked(int id);

    QButtonGroup* group_;
    std::vector<std::string> values_;
    SettingsMap value_;
    std::function<void()> handler_;
};

}  // namespace velkarin
