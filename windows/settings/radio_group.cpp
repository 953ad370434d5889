#include "windows/settings/radio_group.h"

#include <QButtonGroup>
#include <QRadioButton>

namespace velkarin {

RadioGroup::RadioGroup(QWidget* owner, std::function<void()> handler)
    : group_(new QButtonGroup(owner)), handler_(std::move(handler)) {
    // idClicked comes from the user's own clicks and keys only, not from setChecked.
    QObject::connect(group_, &QButtonGroup::idClicked, group_, [this](int id) { on_clicked(id); });
}

QRadioButton* RadioGroup::add_button(const QString& label, const std::string& value,
                                     QWidget* parent) {
    auto* button = new QRadioButton(label, parent);
    group_->addButton(button, static_cast<int>(values_.size()));
    values_.push_back(value);
    return button;
}

void RadioGroup::set(const SettingsMap& value) {
    value_ = value;
    // An exclusive group cannot clear its selection, so the flag is lifted while setting it.
    group_->setExclusive(false);
    for (std::size_t i = 0; i < values_.size(); ++i)
        group_->button(static_cast<int>(i))
            ->setChecked(value.is_string() && value.get<std::string>() == values_[i]);
    group_->setExclusive(true);
}

QRadioButton* RadioGroup::button(const std::string& value) const {
    for (std::size_t i = 0; i < values_.size(); ++i)
        if (values_[i] == value)
            return static_cast<QRadioButton*>(group_->button(static_cast<int>(i)));
    return nullptr;
}

void RadioGroup::on_clicked(int id) {
    value_ = values_.at(static_cast<std::size_t>(id));
    if (handler_)
        handler_();
}

}  // namespace velkarin
