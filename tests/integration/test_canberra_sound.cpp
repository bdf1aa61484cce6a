#include <QtTest>

#include <QGuiApplication>
#include <QTemporaryDir>

#include "platform/qt/canberra_sound.h"
#include "support/pulse_server.h"

using namespace korvex;
using namespace korvex::test;

namespace {

const QString kThemeBell = QStringLiteral("/usr/share/sounds/freedesktop/stereo/bell.oga");
constexpr int kBurst = 501;

// Stands in for the X bell.
class CountingSound : public Sound {
public:
    Played beep() override {
        ++count;
        return Played::XBell;
    }
    int count = 0;
};

}  // namespace

// The beep on a sound server of the test's own, recorded from its sink.
class CanberraSoundTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void burstSoundsOneBellAtATimeAtTheBellsOwnLevel();
    void withoutASoundServerTheXBellBeeps_data();
    void withoutASoundServerTheXBellBeeps();

private:
    QTemporaryDir m_dir;
};

void CanberraSoundTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFileInfo::exists(kThemeBell),
             "sound-theme-freedesktop is missing: run scripts/setup.sh");
    // libcanberra's lookup cache of this run's own, not the user's.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("cache"))));
}

void CanberraSoundTest::burstSoundsOneBellAtATimeAtTheBellsOwnLevel() {
    PulseServer server;
    QString why;
    QVERIFY2(server.start(&why), qPrintable(why));
    qputenv("PULSE_SERVER", server.address().toUtf8());
    QVERIFY2(server.startRecording(&why), qPrintable(why));

    CountingSound xBell;
    int bySoundServer = 0;
    {
        CanberraSound sound(xBell);
        // As the alarm's burst does: a yield, then a beep, back to back.
        for (int i = 0; i < kBurst; ++i) {
            QCoreApplication::processEvents();
            if (sound.beep() == Sound::Played::SoundServer) ++bySoundServer;
        }
        QVERIFY2(server.waitUntilQuiet(&why), qPrintable(why));
    }
    const qint64 marker = server.playMarkerAndFind(&why);
    QVERIFY2(marker >= 0, qPrintable(why));
    const SoundLevel burst = server.levelBefore(marker);
    const SoundLevel bell = PulseServer::levelOf(kThemeBell);
    qInfo().noquote() << "the burst of" << kBurst << "beeps:\n" << burst.soxStat;
    qInfo().noquote() << "the theme's bell alone:\n" << bell.soxStat;

    QCOMPARE(xBell.count, 0);
    QCOMPARE(bySoundServer, kBurst);
    QVERIFY2(bell.maximum > 0.05, "the theme's bell measured as silence");
    // The bell sounds, and never louder than one bell: 501 bells on top of
    // each other would add up to full scale.
    QVERIFY2(burst.maximum >= bell.maximum * 0.5,
             qPrintable(QStringLiteral("no bell: maximum %1").arg(burst.maximum)));
    QVERIFY2(burst.maximum <= bell.maximum * 1.1 + 0.01,
             qPrintable(QStringLiteral("bells over bells: maximum %1 against %2 of one")
                            .arg(burst.maximum)
                            .arg(bell.maximum)));
}

void CanberraSoundTest::withoutASoundServerTheXBellBeeps_data() {
    QTest::addColumn<bool>("serverAtFirst");
    QTest::newRow("no server at the address") << false;
    QTest::newRow("the server gone after the first bell") << true;
}

void CanberraSoundTest::withoutASoundServerTheXBellBeeps() {
    QFETCH(bool, serverAtFirst);
    PulseServer server;
    QString why;
    if (serverAtFirst) {
        QVERIFY2(server.start(&why), qPrintable(why));
        qputenv("PULSE_SERVER", server.address().toUtf8());
    } else {
        qputenv("PULSE_SERVER",
                QByteArray("unix:") + QFile::encodeName(m_dir.filePath(QStringLiteral("none"))));
    }
    CountingSound xBell;
    CanberraSound sound(xBell);
    if (serverAtFirst) {
        QCOMPARE(sound.beep(), Sound::Played::SoundServer);
        QCOMPARE(xBell.count, 0);
        QVERIFY2(server.waitUntilQuiet(&why), qPrintable(why));
        server.stop();
    }
    // Each says it was the X bell that beeped.
    for (int i = 1; i <= 3; ++i) {
        QCOMPARE(sound.beep(), Sound::Played::XBell);
        QCOMPARE(xBell.count, i);
    }
}

QTEST_GUILESS_MAIN(CanberraSoundTest)
#include "test_canberra_sound.moc"
