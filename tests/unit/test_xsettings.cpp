#include <QtTest>

#include "platform/qt/xsettings.h"
#include "support/xsettings_manager.h"

using namespace korvex;
using namespace korvex::test;

namespace {

const QByteArray kTheme = "Net/SoundThemeName";

XSetting string(const QByteArray& name, const QByteArray& value) {
    return {XSetting::String, name, value, 0};
}
XSetting integer(const QByteArray& name, qint32 value) {
    return {XSetting::Integer, name, {}, value};
}
XSetting color(const QByteArray& name) {
    return {XSetting::Color, name, {}, 0};
}

}  // namespace

// The sound theme's name out of the desktop's settings, as a manager lays them out.
class XSettingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stringSettingIsFoundByItsWholeName_data();
    void stringSettingIsFoundByItsWholeName();
    void brokenDataGivesNothing_data();
    void brokenDataGivesNothing();
};

void XSettingsTest::stringSettingIsFoundByItsWholeName_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("theme");
    const QList<XSetting> others{integer("Net/EnableEventSounds", 1), color("Gtk/Color"),
                                 string("Net/ThemeName", "Adwaita")};
    QTest::newRow("alone, least significant byte first")
        << xsettingsData({string(kTheme, "freedesktop")}) << "freedesktop";
    QTest::newRow("alone, most significant byte first")
        << xsettingsData({string(kTheme, "freedesktop")}, true) << "freedesktop";
    QTest::newRow("after an integer, a colour and a string")
        << xsettingsData(others + QList<XSetting>{string(kTheme, "Yaru")}) << "Yaru";
    QTest::newRow("the same after them, most significant byte first")
        << xsettingsData(others + QList<XSetting>{string(kTheme, "Yaru")}, true) << "Yaru";
    QTest::newRow("a value of four bytes, no padding")
        << xsettingsData({string(kTheme, "oxyg"), integer("Xft/DPI", 98304)}) << "oxyg";
    QTest::newRow("a name outside ASCII in the value")
        << xsettingsData({string(kTheme, "テーマ")}) << QStringLiteral("テーマ");
    QTest::newRow("empty value") << xsettingsData({string(kTheme, "")}) << "";
    QTest::newRow("absent") << xsettingsData(others) << "";
    QTest::newRow("the name as an integer") << xsettingsData({integer(kTheme, 7)}) << "";
    QTest::newRow("names that only begin alike")
        << xsettingsData({string("Net/SoundThemeNameX", "a"), string("Net/SoundTheme", "b")}) << "";
}

void XSettingsTest::stringSettingIsFoundByItsWholeName() {
    QFETCH(QByteArray, data);
    QFETCH(QString, theme);
    QCOMPARE(xSettingsString(data, kTheme), theme);
}

void XSettingsTest::brokenDataGivesNothing_data() {
    QTest::addColumn<QByteArray>("data");
    const QByteArray whole = xsettingsData({integer("Xft/DPI", 1), string(kTheme, "freedesktop")});
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("header only") << whole.left(12);
    QTest::newRow("cut inside the value") << whole.left(whole.size() - 4);
    QTest::newRow("cut inside the name") << whole.left(whole.size() - 24);
    QByteArray unknown = xsettingsData({integer("Xft/DPI", 1), string(kTheme, "freedesktop")});
    unknown[12] = char(9);  // the first setting's kind
    QTest::newRow("a setting of unknown kind before it") << unknown;
    QByteArray huge = whole;
    huge[whole.size() - 13] = char(0xff);  // the value's length's top byte: 4 GiB
    QTest::newRow("a value longer than the data") << huge;
}

void XSettingsTest::brokenDataGivesNothing() {
    QFETCH(QByteArray, data);
    QCOMPARE(xSettingsString(data, kTheme), QString());
}

QTEST_GUILESS_MAIN(XSettingsTest)
#include "test_xsettings.moc"
