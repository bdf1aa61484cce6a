#include <QtTest>

#include "shared/numbers.h"

using namespace korvex;

class NumbersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsAWholePortNumber_data();
    void readsAWholePortNumber();
    void readsAPeriodInMinutesAsSeconds_data();
    void readsAPeriodInMinutesAsSeconds();
    void roundsAHalfToTheEvenNumber_data();
    void roundsAHalfToTheEvenNumber();
};

void NumbersTest::readsAWholePortNumber_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::newRow("plain") << "80" << 80;
    QTest::newRow("leading zeros") << "00080" << 80;
    QTest::newRow("blanks around") << " 80 " << 80;
    QTest::newRow("tab and line end around") << "\t80\r\n" << 80;
    QTest::newRow("full-width digits") << "８０８０" << 8080;
    QTest::newRow("full-width blank around") << "　８０８０　" << 8080;
    QTest::newRow("mixed widths") << "8０8０" << 8080;
    QTest::newRow("lowest") << "1" << 1;
    QTest::newRow("highest") << "65535" << 65535;
    QTest::newRow("many leading zeros") << "0000000000000000000080" << 80;

    QTest::newRow("empty") << "" << 0;
    QTest::newRow("blanks only") << "  　" << 0;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("full-width zero") << "０" << 0;
    QTest::newRow("one above the highest") << "65536" << 0;
    QTest::newRow("far above") << "99999999999999999999" << 0;
    QTest::newRow("negative") << "-80" << 0;
    QTest::newRow("plus sign") << "+80" << 0;
    QTest::newRow("full-width plus sign") << "＋80" << 0;
    QTest::newRow("blank inside") << "8 0" << 0;
    QTest::newRow("full-width blank inside") << "８　０" << 0;
    QTest::newRow("fraction") << "80.0" << 0;
    QTest::newRow("hexadecimal") << "0x50" << 0;
    QTest::newRow("letters") << "http" << 0;
    QTest::newRow("other script's digits") << "٨٠" << 0;  // Arabic-Indic
}

void NumbersTest::readsAWholePortNumber() {
    QFETCH(QString, text);
    QFETCH(int, port);
    QCOMPARE(portFromText(text), port);
}

void NumbersTest::roundsAHalfToTheEvenNumber_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<qint64>("rounded");
    QTest::newRow("0.5 to 0") << 0.5 << qint64(0);
    QTest::newRow("1.5 to 2") << 1.5 << qint64(2);
    QTest::newRow("2.5 to 2") << 2.5 << qint64(2);
    QTest::newRow("-0.5 to 0") << -0.5 << qint64(0);
    QTest::newRow("-1.5 to -2") << -1.5 << qint64(-2);
    QTest::newRow("below a half rounds down") << 2.4999 << qint64(2);
    QTest::newRow("above a half rounds up") << 2.5001 << qint64(3);
    // The last half second of a day is the next day's midnight.
    QTest::newRow("86399.5 to 86400") << 86399.5 << qint64(86400);
}

void NumbersTest::roundsAHalfToTheEvenNumber() {
    QFETCH(double, value);
    QFETCH(qint64, rounded);
    QCOMPARE(roundHalfEven(value), rounded);
}

void NumbersTest::readsAPeriodInMinutesAsSeconds_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("seconds");  // -1: none
    QTest::newRow("default") << "60" << qint64(3600);
    QTest::newRow("fraction") << "1.5" << qint64(90);
    QTest::newRow("no leading digit") << ".5" << qint64(30);
    QTest::newRow("half a second rounds to even") << "0.375" << qint64(22);
    QTest::newRow("negative") << "-5" << qint64(-300);
    QTest::newRow("exponent") << "1e2" << qint64(6000);
    QTest::newRow("blanks around") << " 10\t" << qint64(600);
    QTest::newRow("full-width digit") << "１" << qint64(60);
    QTest::newRow("full-width point") << "０．５" << qint64(30);
    QTest::newRow("full-width minus") << "－１" << qint64(-60);
    QTest::newRow("full-width blanks around") << "　３　" << qint64(180);
    QTest::newRow("empty") << "" << qint64(-1);
    QTest::newRow("blanks only") << " 　" << qint64(-1);
    QTest::newRow("letters") << "abc" << qint64(-1);
    QTest::newRow("decimal comma") << "1,5" << qint64(-1);
    QTest::newRow("infinite") << "inf" << qint64(-1);
    QTest::newRow("not a number") << "nan" << qint64(-1);
    QTest::newRow("beyond 32 bits of seconds") << "9e9" << qint64(-1);
}

void NumbersTest::readsAPeriodInMinutesAsSeconds() {
    QFETCH(QString, text);
    QFETCH(qint64, seconds);
    const std::optional<qint32> read = periodSecondsFromText(text);
    QCOMPARE(read ? qint64(*read) : qint64(-1), seconds);
}

QTEST_GUILESS_MAIN(NumbersTest)
#include "test_numbers.moc"
