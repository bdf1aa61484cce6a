#include <QtTest>

#include <QDir>
#include <QTemporaryDir>

#include "support/program_on_x.h"
#include "support/pulse_server.h"
#include "support/xsettings_manager.h"
#include "support/xvfb_display.h"

using namespace korvex::test;

namespace {

const QString kThemeBell = QStringLiteral("/usr/share/sounds/freedesktop/stereo/bell.oga");

}  // namespace

// The real program's alarm heard: a sound server of the test's own with a
// null sink, the program on Xvfb raising an alarm by a refused loopback
// check, the sink's monitor recorded and measured with sox.
class AlarmSoundTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void alarmSoundsTheBellOnlyWithBeepTicked_data();
    void alarmSoundsTheBellOnlyWithBeepTicked();

private:
    // The program's environment: this display, this sound server (or none
    // at its address), no session bus, and the given folders for the data,
    // the event log and libcanberra's cache.
    QProcessEnvironment environment(const QTemporaryDir& dir, bool themeInDataFolders,
                                    bool soundServer = true) const;
    // A sound theme of the test's own under the folder's data, with a bell
    // louder than freedesktop's; returns the bell's file.
    QString makeTheme(const QTemporaryDir& dir, QString* why);
    // Runs the program until its alarm's pop-up; true once it has.
    bool alarm(const QProcessEnvironment& env, bool beep, QString* why);

    XvfbDisplay m_x;
    PulseServer m_pulse;
    SoundLevel m_bell;
};

void AlarmSoundTest::initTestCase() {
    QVERIFY2(QFileInfo::exists(kThemeBell),
             "sound-theme-freedesktop is missing: run scripts/setup.sh");
    QString why;
    QVERIFY2(m_x.start(&why), qPrintable(why));
    QVERIFY2(m_pulse.start(&why), qPrintable(why));
    m_bell = PulseServer::levelOf(kThemeBell);
    qInfo().noquote() << "the theme's bell alone:\n" << m_bell.soxStat;
    QVERIFY2(m_bell.maximum > 0.05, "the theme's bell measured as silence");
}

QProcessEnvironment AlarmSoundTest::environment(const QTemporaryDir& dir, bool themeInDataFolders,
                                                bool soundServer) const {
    QProcessEnvironment env = m_x.environment();
    env.insert(QStringLiteral("KORVEX_REGISTRY"), dir.filePath(QStringLiteral("registry.db")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data-home")));
    // The folder's own data first: a test's theme goes there.
    QString dataDirs = dir.filePath(QStringLiteral("data"));
    if (themeInDataFolders) dataDirs += QStringLiteral(":/usr/local/share:/usr/share");
    env.insert(QStringLiteral("XDG_DATA_DIRS"), dataDirs);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    m_pulse.addTo(env);
    if (!soundServer) {
        env.insert(QStringLiteral("PULSE_SERVER"),
                   QStringLiteral("unix:") + dir.filePath(QStringLiteral("no-sound-server")));
    }
    return env;
}

QString AlarmSoundTest::makeTheme(const QTemporaryDir& dir, QString* why) {
    const QString theme = dir.filePath(QStringLiteral("data/sounds/korvex-test"));
    QDir().mkpath(theme + QStringLiteral("/stereo"));
    QFile index(theme + QStringLiteral("/index.theme"));
    if (!index.open(QIODevice::WriteOnly)) return {};
    index.write(
        "[Sound Theme]\nName=Korvex test\nDirectories=stereo\n\n"
        "[stereo]\nOutputProfile=stereo\n");
    index.close();
    // Plain "bell": the theme has no window-system bell of its own.
    const QString bell = theme + QStringLiteral("/stereo/bell.wav");
    QProcess sox;
    sox.start(QStringLiteral("sox"), {"-n", "-r", "44100", "-c", "2", "-b", "16", bell, "synth",
                                      "0.2", "sine", "880", "vol", "0.7"});
    if (!sox.waitForFinished(15000) || sox.exitCode() != 0) {
        if (why) *why = QStringLiteral("sox made no bell for the test's theme");
        return {};
    }
    return bell;
}

bool AlarmSoundTest::alarm(const QProcessEnvironment& env, bool beep, QString* why) {
    ProgramOnX program(m_x);
    return program.start(env, why) && program.raiseRefusedAlarm(beep, why) &&
           m_pulse.waitUntilQuiet(why);
}

void AlarmSoundTest::alarmSoundsTheBellOnlyWithBeepTicked_data() {
    QTest::addColumn<bool>("beep");
    QTest::addColumn<bool>("themeInDataFolders");
    QTest::addColumn<bool>("missKept");
    QTest::addColumn<bool>("desktopTheme");
    QTest::addColumn<bool>("soundServer");
    QTest::addColumn<QString>("beeps");  // the event log's line; empty: none
    const QString bySoundServer = QStringLiteral("beeps count=501 via=sound-server");
    QTest::newRow("Beep ticked") << true << true << false << false << true << bySoundServer;
    QTest::newRow("Beep unticked") << false << true << false << false << true << QString();
    QTest::newRow("Beep ticked, the theme not in the data folders")
        << true << false << false << false << true << bySoundServer;
    // libcanberra keeps the lookup that once missed the theme, and would
    // give nothing for the event though the theme is back in place.
    QTest::newRow("Beep ticked, a miss of the theme kept from before")
        << true << true << true << false << true << bySoundServer;
    QTest::newRow("Beep ticked, the desktop's settings naming a theme of their own")
        << true << true << false << true << true << bySoundServer;
    // The sink hears nothing; the X server rang its bell, and the log says so.
    QTest::newRow("Beep ticked, no sound server")
        << true << true << false << false << false << QStringLiteral("beeps count=501 via=x-bell");
}

void AlarmSoundTest::alarmSoundsTheBellOnlyWithBeepTicked() {
    QFETCH(bool, beep);
    QFETCH(bool, themeInDataFolders);
    QFETCH(bool, missKept);
    QFETCH(bool, desktopTheme);
    QFETCH(bool, soundServer);
    QFETCH(QString, beeps);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QDir().mkpath(dir.filePath(QStringLiteral("data")));
    QString why;
    SoundLevel bell = m_bell;
    XSettingsManager settings;
    if (desktopTheme) {
        const QString file = makeTheme(dir, &why);
        QVERIFY2(!file.isEmpty(), qPrintable(why));
        bell = PulseServer::levelOf(file);
        QVERIFY2(bell.maximum > m_bell.maximum * 2, "the test's bell is not the louder one");
        QVERIFY2(
            settings.start(
                m_x.display(),
                xsettingsData({{XSetting::String, "Net/SoundThemeName", "korvex-test", 0}}), &why),
            qPrintable(why));
    }
    if (missKept) QVERIFY2(alarm(environment(dir, false), true, &why), qPrintable(why));

    QVERIFY2(m_pulse.startRecording(&why), qPrintable(why));
    QVERIFY2(alarm(environment(dir, themeInDataFolders, soundServer), beep, &why), qPrintable(why));
    const qint64 marker = m_pulse.playMarkerAndFind(&why);
    QVERIFY2(marker >= 0, qPrintable(why));
    m_pulse.stopRecording();
    const SoundLevel level = m_pulse.levelBefore(marker);
    qInfo().noquote() << "the program's alarm up to its pop-up:\n" << level.soxStat;

    QVERIFY2(level.maximum >= 0, "sox measured nothing");
    QFile log(dir.filePath(QStringLiteral("state/korvex/korvex.log")));
    QVERIFY2(log.open(QIODevice::ReadOnly), "the program wrote no event log");
    QStringList beepLines;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (line.contains(" beeps "))
            beepLines << QString::fromUtf8(line.mid(line.indexOf("beeps ")));
    }
    // This run's, the last: a row may have run the program before.
    QCOMPARE(beepLines.isEmpty() ? QString() : beepLines.last(), beeps);
    if (!beep || !soundServer) {
        QCOMPARE(level.maximum, 0.0);
        return;
    }
    QVERIFY2(level.maximum >= bell.maximum * 0.5,
             qPrintable(QStringLiteral("not this bell: maximum %1").arg(level.maximum)));
    // 501 beeps sound as the bell, not as 501 bells at once.
    QVERIFY2(level.maximum <= bell.maximum * 1.1 + 0.01,
             qPrintable(QStringLiteral("bells over bells: maximum %1").arg(level.maximum)));
}

QTEST_GUILESS_MAIN(AlarmSoundTest)
#include "test_alarm_sound.moc"
