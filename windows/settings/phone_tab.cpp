/*
 * Edits the phone page's settings and previews the link they would give. load() fills the widgets
 * from the given values and takes the machine's addresses, which the address box and the link then
 * share. Edits of the port or address go through show_link(), which builds the URL and QR code
 * from what the widgets hold now, saved or not. write_into() copies the widgets into a settings
 * map.
 */
#include "windows/settings/phone_tab.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

#include "core/settings/number_parse.h"
#include "core/web/phone_link.h"
#include "windows/look/look_and_feel.h"
#include "windows/look/packing.h"
#include "windows/look/switch_button.h"
#include "windows/settings/qr_code.h"

namespace velkarin {

namespace {

constexpr int QR_MODULE_PX = 4;

QLabel* wrapped_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// `link` is kept as a bare pointer and used at each refresh, so it must outlive the tab. It may be
// null: the settings can still be edited, without a preview.
PhoneTab::PhoneTab(PhoneLink* link, AddressList addresses, QWidget* parent)
    : QWidget(parent), link_(link), addresses_(std::move(addresses)) {
    auto* column = column_layout(this);
    // Every value here is saved with the save button; only a new URL takes effect at once.
    sw_web = new SwitchButton("スマホから見られるようにする", this);
    pack(column, sw_web, 10, 5, Placing::Left);

    auto* port_row = new QWidget(this);
    auto* port_layout = new QHBoxLayout(port_row);
    port_layout->setContentsMargins(0, 0, 0, 0);
    port_layout->addWidget(new QLabel("ポート番号:", port_row));
    entry_port = new QLineEdit(port_row);
    entry_port->setFixedWidth(80);
    port_layout->addWidget(entry_port);
    port_layout->addStretch(1);
    pack(column, port_row, 10, 2, Placing::FullWidth, 10);
    lbl_port_mark = new QLabel("1024 から 65535 までの整数を入力してください", this);
    set_text_color(*lbl_port_mark, named_color("red"));
    lbl_port_mark->hide();
    pack(column, lbl_port_mark, 0, 5, Placing::Left, 10);

    pack(column, new QLabel("公開するアドレス:", this), 10, 2, Placing::Left, 10);
    combo_address = new QComboBox(this);
    pack(column, combo_address, 0, 5, Placing::FullWidth, 10);

    lbl_url = new QLabel(this);
    lbl_url->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbl_url->setWordWrap(true);
    pack(column, lbl_url, 15, 5, Placing::FullWidth, 10);
    lbl_qr = new QLabel(this);
    pack(column, lbl_qr, 0, 5, Placing::Centre);
    btn_renew = new QPushButton("URLを作り直す", this);
    pack(column, btn_renew, 5, 5, Placing::Centre);
    lbl_note = wrapped_label({}, this);
    set_text_color(*lbl_note, named_color("red"));
    lbl_note->hide();
    pack(column, lbl_note, 5, 5, Placing::FullWidth, 10);
    column->addStretch(1);

    // The renew handler uses link_ without a check; hiding the button when there is no link keeps
    // the user from reaching it.
    for (QWidget* part : {static_cast<QWidget*>(lbl_url), static_cast<QWidget*>(lbl_qr),
                          static_cast<QWidget*>(btn_renew)})
        part->setVisible(link_ != nullptr);

    // textEdited comes from the user's typing and not from setText(), so load() has to call both
    // functions itself.
    QObject::connect(entry_port, &QLineEdit::textEdited, this, [this] {
        mark_entries();
        show_link();
    });
    QObject::connect(combo_address, &QComboBox::currentIndexChanged, this, [this] { show_link(); });
    QObject::connect(btn_renew, &QPushButton::clicked, this, [this] {
        link_->renew_token();
        show_link();
    });
}

void PhoneTab::load(const SettingsValues& values) {
    // Asked anew at each load; without a function the list is empty and the box offers just its
    // two fixed entries.
    machine_ = addresses_ ? addresses_() : std::vector<Ipv4Address>{};
    {
        // Clearing and filling the box moves its index, which would run show_link() on a
        // half-filled list and the old port.
        const QSignalBlocker block(combo_address);
        combo_address->clear();
        // The text is for reading; the data beside it is the address that chosen_address() returns
        // and write_into() stores.
        combo_address->addItem("すべて", QString(ALL_ADDRESSES));
        for (const Ipv4Address& a : machine_)
            combo_address->addItem(QString::fromStdString(a.address + " (" + a.interface + ")"),
                                   QString::fromStdString(a.address));
        combo_address->addItem("このコンピューターのみ (127.0.0.1)", QString(LOOPBACK_ADDRESS));
        const WebAddressChoice choice = resolve_web_address(values.web_address, machine_);
        // findData() gives -1 for an address not in the box, and max() turns that into 0, the
        // "すべて" entry. With two machine addresses, they sit at 1 and 2 and the loopback entry at
        // 3.
        combo_address->setCurrentIndex(
            std::max(0, combo_address->findData(QString::fromStdString(choice.address))));
    }
    {
        const QSignalBlocker block(sw_web);
        sw_web->setChecked(values.web_enabled);
    }
    entry_port->setText(QString::number(values.web_port));
    mark_entries();
    show_link();
}

// Uses the same parser as write_into() and show_link(), so the red mark, the stored port and the
// link agree on which entries count.
bool PhoneTab::mark_entries() {
    const bool taken =
        parse_setting_entry("web_port", entry_port->text().toStdString()).has_value();
    mark_entry(*entry_port, !taken);
    lbl_port_mark->setVisible(!taken);
    return taken;
}

void PhoneTab::write_into(SettingsMap& settings) const {
    settings["web_enabled"] = sw_web->isChecked();
    settings["web_address"] = chosen_address();
    // An entry that does not parse leaves the map's web_port as it was, while the switch and the
    // address are written all the same.
    if (const auto port = parse_setting_entry("web_port", entry_port->text().toStdString()))
        settings["web_port"] = *port;
}

std::string PhoneTab::chosen_address() const {
    return combo_address->currentData().toString().toStdString();
}

void PhoneTab::show_link() {
    if (!link_) {
        link_text_.clear();
        return;
    }
    const auto port = parse_setting_entry("web_port", entry_port->text().toStdString());
    // A port that does not parse gives an empty text, which clears the URL and, through the null
    // image, hides the QR code.
    link_text_ = port ? phone_link_text(link_host(chosen_address(), machine_), port->get<int>(),
                                        link_->token())
                      : std::string();
    lbl_url->setText(QString::fromStdString(link_text_));
    const QImage code = link_text_.empty() ? QImage() : qr_code_image(link_text_, QR_MODULE_PX);
    lbl_qr->setPixmap(QPixmap::fromImage(code));
    lbl_qr->setVisible(!code.isNull());

    // Both problems can show together, the link's failure first; the line break is added just when
    // there is a failure above it.
    std::string note = link_->failure();
    if (!link_->token_kept())
        note += std::string(note.empty() ? "" : "\n") +
                "URLを保存できません: 再起動するとURLが変わります";
    lbl_note->setText(QString::fromStdString(note));
    lbl_note->setVisible(!note.empty());
}

}  // namespace velkarin
