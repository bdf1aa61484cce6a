#include <QtTest>

#include "platform/qt/qt_services.h"

using namespace korvex;

// The stamp of the log lines: the system's short date, one blank, its long
// time in figures without the zone name, as the original platform shows them.
class DateTimeStampTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stampIsShortDateAndLongTimeInFigures_data();
    void stampIsShortDateAndLongTimeInFigures();
    void everyLocaleStampsInFiguresWithoutZone();
    void systemClockStampsInTheSystemLocale();
};

void DateTimeStampTest::stampIsShortDateAndLongTimeInFigures_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("stamp");
    const QLocale ja(QLocale::Japanese, QLocale::Japan);
    QTest::newRow("ja_JP, night") << ja << QTime(2, 47, 14) << "2026/12/22 2:47:14";
    QTest::newRow("ja_JP, afternoon") << ja << QTime(14, 5, 9) << "2026/12/22 14:05:09";
    QTest::newRow("C") << QLocale::c() << QTime(2, 47, 14) << "22 Dec 2026 02:47:14";
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << QTime(14, 5, 9)
                           << "12/22/26 2:05:09 PM";
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << QTime(2, 47, 14)
                           << "22.12.26 02:47:14";
    // Korean writes 시분초 in its long form: the figures of the short one.
    QTest::newRow("ko_KR") << QLocale(QLocale::Korean, QLocale::SouthKorea) << QTime(2, 47, 14)
                           << QString::fromUtf8("26. 12. 22. 오전 2:47:14");
    // The zone stands before the time, or in brackets after it.
    QTest::newRow("zh_CN") << QLocale(QLocale::Chinese, QLocale::China) << QTime(2, 47, 14)
                           << "2026/12/22 02:47:14";
    QTest::newRow("ca_ES") << QLocale(QLocale::Catalan, QLocale::Spain) << QTime(2, 47, 14)
                           << "22/12/26 2:47:14";
    QTest::newRow("fi_FI") << QLocale(QLocale::Finnish, QLocale::Finland) << QTime(2, 47, 14)
                           << "22.12.2026 2.47.14";
}

void DateTimeStampTest::stampIsShortDateAndLongTimeInFigures() {
    QFETCH(QLocale, locale);
    QFETCH(QTime, time);
    QFETCH(QString, stamp);
    QCOMPARE(SystemClock::stampOf(QDateTime(QDate(2026, 12, 22), time), locale), stamp);
}

void DateTimeStampTest::everyLocaleStampsInFiguresWithoutZone() {
    const QDateTime at(QDate(2026, 12, 22), QTime(2, 47, 14));
    for (const QLocale& locale :
         QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyCountry)) {
        const QString stamp = SystemClock::stampOf(at, locale);
        const QString time = stamp.mid(locale.toString(at.date(), QLocale::ShortFormat).size() + 1);
        // 47 and 14 in the locale's own digits, no word for minutes between.
        const QString minutes = locale.toString(47);
        const QString seconds = locale.toString(14);
        const qsizetype m = time.indexOf(minutes);
        QVERIFY2(m >= 0 && time.indexOf(seconds, m + minutes.size()) > m,
                 qPrintable(locale.name() + ": " + stamp));
        const QString between = time.mid(
            m + minutes.size(), time.indexOf(seconds, m + minutes.size()) - m - minutes.size());
        for (const QChar c : between)
            QVERIFY2(!c.isLetter(), qPrintable(locale.name() + ": " + stamp));
        QVERIFY2(!time.contains(QLatin1Char('(')) && !time.contains(QLatin1Char('[')) &&
                     !time.trimmed().endsWith(QLatin1Char(',')),
                 qPrintable(locale.name() + ": " + stamp));
    }
}

void DateTimeStampTest::systemClockStampsInTheSystemLocale() {
    SystemClock clock;
    const QDateTime before = QDateTime::currentDateTime();
    const QString stamp = clock.dateTimeStamp();
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY2(stamp == SystemClock::stampOf(before, QLocale::system()) ||
                 stamp == SystemClock::stampOf(after, QLocale::system()),
             qPrintable(stamp));
}

QTEST_GUILESS_MAIN(DateTimeStampTest)
#include "test_date_time_stamp.moc"
