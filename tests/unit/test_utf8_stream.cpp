#include <QtTest>

#include "shared/utf8_stream.h"

using namespace korvex;

// UTF-8 in pieces, as a serial line hands it over.
class Utf8StreamTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void characterCutBetweenPiecesShowsWhole_data();
    void characterCutBetweenPiecesShowsWhole();
};

void Utf8StreamTest::characterCutBetweenPiecesShowsWhole_data() {
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QStringList>("texts");  // one per piece, then the end's
    QTest::newRow("whole pieces") << QList<QByteArray>{"OK\r\n", "ERROR"}
                                  << QStringList{"OK\r\n", "ERROR", ""};
    QTest::newRow("2-byte é cut 1+1")
        << QList<QByteArray>{"a\xC3", "\xA9z"} << QStringList{"a", "éz", ""};
    QTest::newRow("3-byte あ cut 2+1")
        << QList<QByteArray>{"a\xE3\x81", "\x82z"} << QStringList{"a", "あz", ""};
    QTest::newRow("4-byte 𠮷 cut 1+1+2") << QList<QByteArray>{"\xF0", "\xA0", "\xAE\xB7"}
                                         << QStringList{"", "", QStringLiteral("𠮷"), ""};
    // A start that the next piece does not go on with: the start is no
    // character, and the byte after it stays itself.
    QTest::newRow("start then no continuation")
        << QList<QByteArray>{"a\xE3", "b"} << QStringList{"a", QStringLiteral("\uFFFDb"), ""};
    QTest::newRow("invalid byte") << QList<QByteArray>{"a\xFFz"}
                                  << QStringList{QStringLiteral("a\uFFFDz"), ""};
    // Bytes that can begin no character are not held back for more.
    QTest::newRow("overlong start E0 80")
        << QList<QByteArray>{"\xE0\x80"} << QStringList{QStringLiteral("\uFFFD\uFFFD"), ""};
    QTest::newRow("surrogate start ED A0")
        << QList<QByteArray>{"\xED\xA0"} << QStringList{QStringLiteral("\uFFFD\uFFFD"), ""};
    QTest::newRow("cut by the end")
        << QList<QByteArray>{"a\xE3\x81"} << QStringList{"a", QStringLiteral("\uFFFD")};
}

void Utf8StreamTest::characterCutBetweenPiecesShowsWhole() {
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QStringList, texts);
    Utf8Stream stream;
    QStringList shown;
    for (const QByteArray& piece : pieces) shown << stream.take(piece);
    shown << stream.finish();
    QCOMPARE(shown, texts);
}

QTEST_GUILESS_MAIN(Utf8StreamTest)
#include "test_utf8_stream.moc"
