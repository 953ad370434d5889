#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QLineEdit>
#include <QRawFont>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "windows/look/look_and_feel.h"
#include "windows/look/rounded_frame.h"
#include "windows/look/switch_button.h"

using namespace velkarin;

TEST(LookAndFeel, ColourNamesFollowTheX11Table) {
    const struct {
        const char* name;
        const char* hex;
    } cases[] = {
        {"gray80", "#cccccc"},  {"gray25", "#404040"},    {"gray20", "#333333"},
        {"gray50", "#7f7f7f"},  {"gray85", "#d9d9d9"},    {"gray17", "#2b2b2b"},
        {"gray0", "#000000"},   {"gray100", "#ffffff"},   {"grey50", "#7f7f7f"},
        {"gray", "#bebebe"},    {"Gray", "#bebebe"},      {"green", "#00ff00"},
        {"orange", "#ffa500"},  {"firebrick", "#b22222"}, {"white", "#ffffff"},
        {"#1F6AA5", "#1f6aa5"},
    };
    for (const auto& c : cases) {
        const QColor colour = named_color(c.name);
        ASSERT_TRUE(colour.isValid()) << c.name;
        EXPECT_EQ(colour.name().toStdString(), c.hex) << c.name;
    }
    EXPECT_EQ(named_color("transparent").alpha(), 0);
    for (const char* unknown : {"gray101", "gray-1", "grayish", "nonsense", ""})
        EXPECT_FALSE(named_color(unknown).isValid()) << unknown;
}

TEST(LookAndFeel, FontsRenderEveryJapaneseTextOfTheWindows) {
    const QFont font = ui_font(12, true);
    EXPECT_EQ(font.pixelSize(), 12);
    EXPECT_TRUE(font.bold());
    if (QFontDatabase::families().contains("Arial")) {
        EXPECT_EQ(font.families().front(), "Arial");
    }

    const QString texts =
        "設定・調整接続設定計測設定画像処理カメラの種類を選択:Tapoカメラその他通信モード"
        "(再接続後に反映)TCP安定・推奨UDP低遅延IPアドレスユーザー名パスワードRTSP URL または"
        "デバイスID※USBカメラは'0'滑車直径マーカー(テープ)の数センサー検知領域サイズ"
        "再検知までの間隔最小面積比率値検出モード反射シール白検知黒テープ閾値オプション"
        "テスト表示二値化画像FPSを画面に高速移動補正膨張高画質リサイズ重い設定を保存して閉じる"
        "走行履歴記録日時順履歴はありません回転数距離(m)";
    QStringList missing;
    for (const uint c : texts.toUcs4()) {
        bool found = false;
        for (const QString& family : font.families()) {
            QFont single(family);
            single.setPixelSize(12);
            if (QRawFont::fromFont(single).supportsCharacter(c))
                found = true;
        }
        if (!found)
            missing << QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
    }
    EXPECT_TRUE(missing.isEmpty()) << missing.join("").toStdString();
}

TEST(LookAndFeel, AppliedLookUsesTheDarkPaletteAndTheBlueTheme) {
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor(theme::BUTTON));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(theme::WINDOW));
    EXPECT_TRUE(qApp->styleSheet().contains(theme::BUTTON));
    EXPECT_TRUE(qApp->styleSheet().contains(theme::BUTTON_HOVER));
}

TEST(LookAndFeel, MaskedEntryShowsAsterisks) {
    QLineEdit entry;
    mask_entry(entry);
    entry.setText("pass word");
    EXPECT_EQ(entry.text(), "pass word");
    EXPECT_EQ(entry.displayText(), "*********");
}

TEST(LookAndFeel, WindowIconIsSetOnlyFromAUsableFile) {
    QWidget with_icon;
    set_window_icon(with_icon, QString(VELKARIN_SOURCE_DIR) + "/resources/icon.ico");
    EXPECT_FALSE(with_icon.windowIcon().isNull());

    QWidget missing;
    set_window_icon(missing, "/nonexistent/icon.ico");
    EXPECT_TRUE(missing.windowIcon().isNull());

    QWidget unusable;  // a file that is no icon at all
    set_window_icon(unusable,
                    QString(VELKARIN_SOURCE_DIR) + "/tests/common/test_look_and_feel.cpp");
    EXPECT_TRUE(unusable.windowIcon().isNull());
}

TEST(SwitchButton, FlipsOnTheUsersClickOnly) {
    SwitchButton sw("テスト表示");
    sw.resize(sw.sizeHint());
    sw.show();
    QSignalSpy clicked(&sw, &SwitchButton::clicked);
    EXPECT_TRUE(sw.isCheckable());
    EXPECT_FALSE(sw.isChecked());

    QTest::mouseClick(&sw, Qt::LeftButton);
    EXPECT_TRUE(sw.isChecked());
    EXPECT_EQ(clicked.count(), 1);

    QTest::keyClick(&sw, Qt::Key_Space);
    EXPECT_FALSE(sw.isChecked());
    EXPECT_EQ(clicked.count(), 2);

    sw.setChecked(true);  // from code: no click
    EXPECT_EQ(clicked.count(), 2);

    // The text stands to the right of the track and is clickable too.
    const QFontMetrics metrics(sw.font());
    EXPECT_GE(sw.sizeHint().width(), 36 + metrics.horizontalAdvance("テスト表示"));
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(sw.width() - 3, sw.height() / 2));
    EXPECT_FALSE(sw.isChecked());
}

TEST(SwitchButton, DrawsTheTrackInTheThemeColourWhenOn) {
    SwitchButton sw("x");
    sw.resize(sw.sizeHint());
    const QImage off = sw.grab().toImage();
    sw.setChecked(true);
    const QImage on = sw.grab().toImage();
    // A point of the track between the knob positions.
    const QPoint track(18 * sw.devicePixelRatio(), sw.height() / 2 * sw.devicePixelRatio());
    EXPECT_EQ(QColor(on.pixel(track)), QColor(theme::BUTTON));
    EXPECT_EQ(QColor(off.pixel(track)), QColor(theme::TRACK));
}

TEST(RoundedFrame, PaintsItsColourInsideAndLeavesTheCornersOpen) {
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette p;
    p.setColor(QPalette::Window, Qt::black);
    parent.setPalette(p);
    parent.resize(100, 50);
    auto* frame = new RoundedFrame(named_color("gray20"), 10, &parent);
    frame->setGeometry(0, 0, 100, 50);
    const QImage image = parent.grab().toImage();
    const qreal r = parent.devicePixelRatio();
    EXPECT_EQ(QColor(image.pixel(50 * r, 25 * r)), QColor("#333333"));
    EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(Qt::black));
}

TEST(LookAndFeel, ButtonTextReadsOnItsColour) {
    const struct {
        const char* background;
        const char* text;
    } cases[] = {
        {"gray", velkarin::theme::DARK_TEXT},
        {"orange", velkarin::theme::DARK_TEXT},
        {"firebrick", velkarin::theme::TEXT},
        {velkarin::theme::BUTTON, velkarin::theme::TEXT},
        {"black", velkarin::theme::TEXT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(velkarin::readable_text_color(velkarin::named_color(c.background)),
                  QColor(c.text))
            << c.background;
    }
}
