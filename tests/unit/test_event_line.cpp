#include <QtTest>

#include <QTimeZone>

#include "shared/event_line.h"

using namespace korvex;

class EventLineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void outsideTextIsEscapedToStayInItsField_data();
    void outsideTextIsEscapedToStayInItsField();
    void stampIsIso8601WithMillisecondsAndOffset_data();
    void stampIsIso8601WithMillisecondsAndOffset();
    void serverIsHostColonPort_data();
    void serverIsHostColonPort();
    void lineIsStampProcessServerAndEvent();
};

void EventLineTest::outsideTextIsEscapedToStayInItsField_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << "Connection refused"
                           << "Connection\\x20refused"
                           << "\"Connection refused\"";
    QTest::newRow("empty") << ""
                           << ""
                           << "\"\"";
    QTest::newRow("CR LF and a forged line")
        << "x\r\n2026-12-22T00:00:00.000+09:00 pid=1 www:80 check-start"
        << "x\\r\\n2026-12-22T00:00:00.000+09:00\\x20pid=1\\x20www:80\\x20check-start"
        << "\"x\\r\\n2026-12-22T00:00:00.000+09:00 pid=1 www:80 check-start\"";
    QTest::newRow("lone LF and CR") << "a\nb\rc"
                                    << "a\\nb\\rc"
                                    << "\"a\\nb\\rc\"";
    QTest::newRow("quote and backslash") << "say \"hi\" \\o/"
                                         << "say\\x20\\\"hi\\\"\\x20\\\\o/"
                                         << "\"say \\\"hi\\\" \\\\o/\"";
    QTest::newRow("tab") << "a\tb"
                         << "a\\tb"
                         << "\"a\\tb\"";
    QTest::newRow("NUL, ESC and DEL") << QStringLiteral(
                                             "a\x00"
                                             "b\x1b[2Jc\x7f")
                                      << "a\\x00b\\x1B[2Jc\\x7F"
                                      << "\"a\\x00b\\x1B[2Jc\\x7F\"";
    QTest::newRow("NEL and the C1 controls")
        << QString::fromUtf16(u"a\u0085b\u009bc") << "a\\u0085b\\u009Bc"
        << "\"a\\u0085b\\u009Bc\"";
    QTest::newRow("line and paragraph separators")
        << QString::fromUtf16(u"a\u2028b\u2029c") << "a\\u2028b\\u2029c"
        << "\"a\\u2028b\\u2029c\"";
    QTest::newRow("Japanese stays as it is") << "接続が拒否されました　です"
                                             << "接続が拒否されました　です"
                                             << "\"接続が拒否されました　です\"";
    QTest::newRow("beyond the BMP") << QString::fromUtf16(u"ok \U0001F600") << "ok\\x20\U0001F600"
                                    << QString::fromUtf16(u"\"ok \U0001F600\"");
    QTest::newRow("equals and colon stay") << "a=b:c"
                                           << "a=b:c"
                                           << "\"a=b:c\"";
}

void EventLineTest::outsideTextIsEscapedToStayInItsField() {
    QFETCH(QString, text);
    QFETCH(QString, field);
    QFETCH(QString, quoted);
    QCOMPARE(event_line::field(text), field);
    QCOMPARE(event_line::quoted(text), quoted);
}

void EventLineTest::stampIsIso8601WithMillisecondsAndOffset_data() {
    QTest::addColumn<QDateTime>("at");
    QTest::addColumn<QString>("stamp");
    const QDate day(2026, 12, 22);
    QTest::newRow("Tokyo") << QDateTime(day, QTime(12, 0, 0, 5), QTimeZone(9 * 3600))
                           << "2026-12-22T12:00:00.005+09:00";
    QTest::newRow("UTC is +00:00, not Z")
        << QDateTime(day, QTime(3, 4, 5, 678), QTimeZone::utc()) << "2026-12-22T03:04:05.678+00:00";
    QTest::newRow("offset zero") << QDateTime(day, QTime(3, 4, 5), QTimeZone(0))
                                 << "2026-12-22T03:04:05.000+00:00";
    QTest::newRow("negative half hour")
        << QDateTime(day, QTime(23, 59, 59, 999), QTimeZone(-(3 * 3600 + 1800)))
        << "2026-12-22T23:59:59.999-03:30";
    QTest::newRow("24-hour clock") << QDateTime(day, QTime(0, 0), QTimeZone(13 * 3600 + 2700))
                                   << "2026-12-22T00:00:00.000+13:45";
}

void EventLineTest::stampIsIso8601WithMillisecondsAndOffset() {
    QFETCH(QDateTime, at);
    QFETCH(QString, stamp);
    QCOMPARE(event_line::stamp(at), stamp);
    // What the stamp says is the moment itself.
    QCOMPARE(QDateTime::fromString(stamp, Qt::ISODateWithMs).toMSecsSinceEpoch(),
             at.toMSecsSinceEpoch());
}

void EventLineTest::serverIsHostColonPort_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("server");
    QTest::newRow("name") << "www"
                          << "80"
                          << "www:80";
    QTest::newRow("IPv4") << "127.0.0.1"
                          << "8080"
                          << "127.0.0.1:8080";
    QTest::newRow("IPv6 in brackets") << "::1"
                                      << "8080"
                                      << "[::1]:8080";
    QTest::newRow("IPv6 typed in brackets") << "[::1]"
                                            << "8080"
                                            << "[::1]:8080";
    QTest::newRow("blank typed") << "my host"
                                 << "80 "
                                 << "my\\x20host:80\\x20";
    QTest::newRow("line break typed") << "www\r\nx"
                                      << "80"
                                      << "www\\r\\nx:80";
    QTest::newRow("nothing typed") << ""
                                   << ""
                                   << ":";
}

void EventLineTest::serverIsHostColonPort() {
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, server);
    QCOMPARE(event_line::server(host, port), server);
}

void EventLineTest::lineIsStampProcessServerAndEvent() {
    const QDateTime at(QDate(2026, 12, 22), QTime(12, 0), QTimeZone(9 * 3600));
    QCOMPARE(event_line::line(at, 4321, QStringLiteral("127.0.0.1:8080"),
                              QStringLiteral("check-end how=closed bytes=1234 seconds=0.012")),
             QStringLiteral("2026-12-22T12:00:00.000+09:00 pid=4321 127.0.0.1:8080 check-end "
                            "how=closed bytes=1234 seconds=0.012"));
}

QTEST_GUILESS_MAIN(EventLineTest)
#include "test_event_line.moc"
