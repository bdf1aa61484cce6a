#include <QtTest>

#include <QDir>
#include <QTemporaryDir>

#include "support/program_on_x.h"
#include "support/pulse_server.h"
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
    // The program's environment: this display, this sound server, no
    // session bus, and the given folders for the data and libcanberra's cache.
    QProcessEnvironment environment(const QTemporaryDir& dir, bool themeInDataFolders) const;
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

QProcessEnvironment AlarmSoundTest::environment(const QTemporaryDir& dir,
                                                bool themeInDataFolders) const {
    QProcessEnvironment env = m_x.environment();
    env.insert(QStringLiteral("KORVEX_REGISTRY"), dir.filePath(QStringLiteral("registry.db")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data-home")));
    env.insert(QStringLiteral("XDG_DATA_DIRS"), themeInDataFolders
                                                    ? QStringLiteral("/usr/local/share:/usr/share")
                                                    : dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
    m_pulse.addTo(env);
    return env;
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
    QTest::newRow("Beep ticked") << true << true << false;
    QTest::newRow("Beep unticked") << false << true << false;
    QTest::newRow("Beep ticked, the theme not in the data folders") << true << false << false;
    // libcanberra keeps the lookup that once missed the theme, and would
    // give nothing for the event though the theme is back in place.
    QTest::newRow("Beep ticked, a miss of the theme kept from before") << true << true << true;
}

void AlarmSoundTest::alarmSoundsTheBellOnlyWithBeepTicked() {
    QFETCH(bool, beep);
    QFETCH(bool, themeInDataFolders);
    QFETCH(bool, missKept);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QDir().mkpath(dir.filePath(QStringLiteral("data")));
    QString why;
    if (missKept) QVERIFY2(alarm(environment(dir, false), true, &why), qPrintable(why));

    QVERIFY2(m_pulse.startRecording(&why), qPrintable(why));
    QVERIFY2(alarm(environment(dir, themeInDataFolders), beep, &why), qPrintable(why));
    const qint64 marker = m_pulse.playMarkerAndFind(&why);
    QVERIFY2(marker >= 0, qPrintable(why));
    m_pulse.stopRecording();
    const SoundLevel level = m_pulse.levelBefore(marker);
    qInfo().noquote() << "the program's alarm up to its pop-up:\n" << level.soxStat;

    QVERIFY2(level.maximum >= 0, "sox measured nothing");
    if (!beep) {
        QCOMPARE(level.maximum, 0.0);
        return;
    }
    QVERIFY2(level.maximum >= m_bell.maximum * 0.5,
             qPrintable(QStringLiteral("no bell: maximum %1").arg(level.maximum)));
    // 501 beeps sound as the bell, not as 501 bells at once.
    QVERIFY2(level.maximum <= m_bell.maximum * 1.1 + 0.01,
             qPrintable(QStringLiteral("bells over bells: maximum %1").arg(level.maximum)));
}

QTEST_GUILESS_MAIN(AlarmSoundTest)
#include "test_alarm_sound.moc"
