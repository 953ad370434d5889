#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "core/settings/settings_map.h"
#include "core/settings/settings_values.h"
#include "core/web/web_address.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velkarin {

class PhoneLink;
class SwitchButton;

// The settings window's tab "スマホ表示": whether the phone page runs, its port and address
// (taken at the settings' save), and the page's link with its token and QR code for the
// values in the tab, with a button that makes a new token at once. GUI thread only.
class PhoneTab : public QWidget {
    Q_OBJECT
public:
    using AddressList = std::function<std::vector<Ipv4Address>()>;

    // `link` is the running program's phone page (null: the link part is hidden); it must
    // outlive the tab. `addresses` lists this machine's addresses each time the tab is
    // loaded.
    PhoneTab(PhoneLink* link, AddressList addresses, QWidget* parent = nullptr);

    // Fills the widgets from `values` with the machine's addresses now, and shows the link.
    void load(const SettingsValues& values);
    // Marks the port entry when its text is not a port from 1024 to 65535; true when it is.
    bool mark_entries();
    // Writes the tab's values into `settings`: the switch, the address's text and the port
    // when its entry is taken.
    void write_into(SettingsMap& settings) const;
    // Shows the page's link for the tab's values, its QR code and the page's notes again.
    void show_link();

    // The address chosen in the list: an address text, ALL_ADDRESSES or LOOPBACK_ADDRESS.
    std::string chosen_address() const;
    // The link shown (empty while the link part is hidden).
    const std::string& link_text() const { return link_text_; }

    SwitchButton* sw_web = nullptr;
    QLineEdit* entry_port = nullptr;
    QLabel* lbl_port_mark = nullptr;
    QComboBox* combo_address = nullptr;
    QLabel* lbl_url = nullptr;
    QLabel* lbl_qr = nullptr;
    QPushButton* btn_renew = nullptr;
    // The page's failure or the token's fate, in red; hidden when there is nothing to say.
    QLabel* lbl_note = nullptr;

private:
    PhoneLink* link_;
    AddressList addresses_;
    std::vector<Ipv4Address> machine_;  // as listed at the last load
    std::string link_text_;
};

}  // namespace velkarin
