#include <QStringEncoder>
#include <QtTest>

#include "platform/received_text.h"

using namespace korvex;

namespace {

enum class Declared { InHeader, InMetaCharset, InMetaHttpEquiv, Not };

QByteArray encode(const QString& text, const QByteArray& encoding) {
    QStringEncoder encoder(encoding.constData());
    return encoder.encode(text);
}

// A Japanese page of about `lines` lines, its charset declared as asked.
QString makePage(const QByteArray& encoding, Declared declared, int lines) {
    QString page = QStringLiteral("<html><head>");
    if (declared == Declared::InMetaCharset)
        page += QStringLiteral("<meta charset=\"%1\">").arg(QLatin1String(encoding));
    if (declared == Declared::InMetaHttpEquiv)
        page +=
            QStringLiteral("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=%1\">")
                .arg(QLatin1String(encoding));
    page += QStringLiteral("<title>監視対象のページ</title></head><body>\n");
    for (int i = 0; i < lines; ++i)
        page += QStringLiteral("<p>%1 行目: 日本語の応答です。サーバは正常に動いています。</p>\n")
                    .arg(i);
    page += QStringLiteral("</body></html>\n");
    return page;
}

QString makeHeader(const QByteArray& encoding, Declared declared) {
    QString header = QStringLiteral("HTTP/1.1 200 OK\r\nServer: test\r\nContent-Type: text/html");
    if (declared == Declared::InHeader) header += QStringLiteral("; charset=") + encoding;
    return header + QStringLiteral("\r\n\r\n");
}

// The bytes cut into arrivals: once inside the body's first character that
// is not ASCII (for ISO-2022-JP inside its escape, and again inside the
// second character after it), then every `step` bytes.
QList<QByteArray> cutIntoArrivals(const QByteArray& bytes, qsizetype bodyStart, qsizetype step) {
    QList<qsizetype> cuts;
    for (qsizetype i = bodyStart; i < bytes.size(); ++i) {
        if (uchar(bytes[i]) < 0x80 && bytes[i] != '\x1B') continue;
        cuts << i + 1;
        if (bytes[i] == '\x1B') cuts << i + 6;
        break;
    }
    for (qsizetype at = step; at < bytes.size(); at += step) cuts << at;
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    QList<QByteArray> arrivals;
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        if (cut <= from || cut >= bytes.size()) continue;
        arrivals << bytes.mid(from, cut - from);
        from = cut;
    }
    arrivals << bytes.mid(from);
    return arrivals;
}

struct Outcome {
    QStringList pieces;
    QString text() const { return pieces.join(QString()); }
};

// Feeds the arrivals one by one, then the end of the stream.
Outcome feed(ReceivedText& received, const QList<QByteArray>& arrivals) {
    Outcome outcome;
    for (const QByteArray& arrival : arrivals) {
        for (const ReceivedText::Piece& piece : received.take(arrival))
            outcome.pieces << piece.text;
    }
    for (const ReceivedText::Piece& piece : received.finish()) outcome.pieces << piece.text;
    return outcome;
}

}  // namespace

Q_DECLARE_METATYPE(Declared)

class ReceivedTextTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pageShowsInItsEncodingAcrossCutCharacters_data();
    void pageShowsInItsEncodingAcrossCutCharacters();
    void declarationInTheHeaderDecidesWhenTheHeaderEnds();
    void undeclaredBytesAreHeldUntilTheyTellTheirEncoding();
    void plainAsciiPassesAtOnce();
    void releaseGivesTheHeldArrivalsWhenTheRestIsLongInComing();
    void answerWithoutHeaderIsReadTheSameWay();
    void unusableDeclarationLeavesItToTheBytes_data();
    void unusableDeclarationLeavesItToTheBytes();
    void misfitAndCutBytesShowAsReplacement_data();
    void misfitAndCutBytesShowAsReplacement();
    void encodingTheBytesFit_data();
    void encodingTheBytesFit();
    void utf8ReadsEverythingAsUtf8AndNeverHolds();
    void utf8CharacterCutBeforeAnotherLosesNothingAfterIt_data();
    void utf8CharacterCutBeforeAnotherLosesNothingAfterIt();
    void utf8ByteOrderMarkIsNoTextOnlyAtTheStart();
    void shortArrivalAfterACutCharacterLosesNothing_data();
    void shortArrivalAfterACutCharacterLosesNothing();
    void shortArrivalHeldBackShowsWhenTheRestIsLongInComing();
    void resetStartsAfresh();
};

void ReceivedTextTest::pageShowsInItsEncodingAcrossCutCharacters_data() {
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<Declared>("declared");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QByteArray>("decided");
    struct Kind {
        const char* name;
        Declared declared;
    };
    const Kind kinds[] = {{"in the header", Declared::InHeader},
                          {"in a meta charset", Declared::InMetaCharset},
                          {"in a meta http-equiv", Declared::InMetaHttpEquiv},
                          {"undeclared", Declared::Not}};
    for (const QByteArray& encoding :
         {QByteArrayLiteral("Shift_JIS"), QByteArrayLiteral("EUC-JP"),
          QByteArrayLiteral("ISO-2022-JP"), QByteArrayLiteral("UTF-8")}) {
        for (const Kind& kind : kinds) {
            for (const int lines : {2, 200}) {
                const QByteArray row =
                    encoding + ", " + kind.name + (lines == 2 ? ", short" : ", long");
                QTest::newRow(row.constData()) << encoding << kind.declared << lines << encoding;
            }
        }
    }
    QTest::newRow("windows-31j in the header")
        << QByteArrayLiteral("windows-31j") << Declared::InHeader << 20
        << QByteArrayLiteral("windows-31j");
    QTest::newRow("euc-jp in lower case in a meta charset")
        << QByteArrayLiteral("euc-jp") << Declared::InMetaCharset << 20
        << QByteArrayLiteral("euc-jp");
}

void ReceivedTextTest::pageShowsInItsEncodingAcrossCutCharacters() {
    QFETCH(QByteArray, encoding);
    QFETCH(Declared, declared);
    QFETCH(int, lines);
    QFETCH(QByteArray, decided);
    const QString header = makeHeader(encoding, declared);
    const QString page = makePage(encoding, declared, lines);
    const QByteArray bytes = header.toLatin1() + encode(page, encoding);
    const QList<QByteArray> arrivals = cutIntoArrivals(bytes, header.size(), 257);

    ReceivedText received(TextDecoding::WebPage);
    const Outcome outcome = feed(received, arrivals);
    QCOMPARE(received.encoding(), decided);
    QVERIFY2(!outcome.text().contains(QChar(0xFFFD)), qPrintable(outcome.text().left(400)));
    QCOMPARE(outcome.text(), header + page);
    // Every arrival is one piece, however long it was held back.
    QCOMPARE(outcome.pieces.size(), arrivals.size());
}

void ReceivedTextTest::declarationInTheHeaderDecidesWhenTheHeaderEnds() {
    ReceivedText received(TextDecoding::WebPage);
    QCOMPARE(received.take("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=EUC-JP\r\n").size(),
             1);
    QVERIFY(received.encoding().isEmpty());
    QCOMPARE(received.take("\r\n").size(), 1);
    QCOMPARE(received.encoding(), QByteArray("EUC-JP"));
    const QList<ReceivedText::Piece> pieces =
        received.take(encode(QStringLiteral("日本"), "EUC-JP"));
    QCOMPARE(pieces.size(), 1);
    QCOMPARE(pieces[0].text, QStringLiteral("日本"));
    QCOMPARE(pieces[0].bytes, 4);
}

void ReceivedTextTest::undeclaredBytesAreHeldUntilTheyTellTheirEncoding() {
    ReceivedText received(TextDecoding::WebPage);
    const QString header = makeHeader("", Declared::Not);
    QCOMPARE(received.take(header.toLatin1()).size(), 1);
    const QByteArray body = encode(makePage("", Declared::Not, 100), "Shift_JIS");
    // The body's first 1024 bytes may still name a charset, and 1024 bytes
    // from the first other byte on tell the encodings apart.
    int pieces = 0;
    qsizetype fed = 0;
    while (received.encoding().isEmpty()) {
        QVERIFY(fed < body.size());
        const QByteArray arrival = body.mid(fed, 100);
        fed += arrival.size();
        pieces += int(received.take(arrival).size());
    }
    QVERIFY2(fed >= 1024 && fed <= 1200, qPrintable(QString::number(fed)));
    QCOMPARE(received.encoding(), QByteArray("Shift_JIS"));
    QCOMPARE(pieces, int(fed / 100));
    // From then on each arrival comes out at once.
    QCOMPARE(received.take(body.mid(fed, 100)).size(), 1);
}

void ReceivedTextTest::plainAsciiPassesAtOnce() {
    ReceivedText received(TextDecoding::WebPage);
    QCOMPARE(received.take("HTTP/1.0 200 OK\r\n\r\n<html>").size(), 1);
    for (int i = 0; i < 100; ++i) {
        const QList<ReceivedText::Piece> pieces = received.take("<p>plain text</p>\n");
        QCOMPARE(pieces.size(), 1);
        QCOMPARE(pieces[0].text, QStringLiteral("<p>plain text</p>\n"));
    }
    QVERIFY(received.encoding().isEmpty());
    QVERIFY(received.finish().isEmpty());
    QCOMPARE(received.encoding(), QByteArray("UTF-8"));
}

void ReceivedTextTest::releaseGivesTheHeldArrivalsWhenTheRestIsLongInComing() {
    ReceivedText received(TextDecoding::WebPage);
    QVERIFY(!received.holding());
    QVERIFY(received.release().isEmpty());
    QCOMPARE(received.take("HTTP/1.0 200 OK\r\n\r\n").size(), 1);
    const QByteArray body =
        encode(QStringLiteral("<p>日本語の応答が途中で止まる</p>"), "Shift_JIS");
    QVERIFY(received.take(body.left(10)).isEmpty());
    // The second arrival ends inside a character.
    QVERIFY(received.take(body.mid(10, 7)).isEmpty());
    QVERIFY(received.holding());
    const QList<ReceivedText::Piece> pieces = received.release();
    QVERIFY(!received.holding());
    QCOMPARE(received.encoding(), QByteArray("Shift_JIS"));
    QCOMPARE(pieces.size(), 2);
    QCOMPARE(pieces[0].bytes + pieces[1].bytes, 17);
    // The character's last byte comes with the next arrival.
    const QList<ReceivedText::Piece> rest = received.take(body.mid(17));
    QCOMPARE(rest.size(), 1);
    QCOMPARE(pieces[0].text + pieces[1].text + rest[0].text,
             QStringLiteral("<p>日本語の応答が途中で止まる</p>"));
}

void ReceivedTextTest::answerWithoutHeaderIsReadTheSameWay() {
    // A server that answers without a header (HTTP/0.9), or a line typed by
    // hand to another protocol.
    const QString page = makePage("EUC-JP", Declared::InMetaCharset, 3);
    ReceivedText received(TextDecoding::WebPage);
    const Outcome outcome = feed(received, cutIntoArrivals(encode(page, "EUC-JP"), 0, 50));
    QCOMPARE(received.encoding(), QByteArray("EUC-JP"));
    QCOMPARE(outcome.text(), page);
}

void ReceivedTextTest::unusableDeclarationLeavesItToTheBytes_data() {
    QTest::addColumn<QByteArray>("declared");
    QTest::newRow("unknown name") << QByteArrayLiteral("x-no-such-charset");
    QTest::newRow("not ASCII-based") << QByteArrayLiteral("UTF-16");
    QTest::newRow("empty") << QByteArrayLiteral("\"\"");
    QTest::newRow("ASCII shifts to other text: UTF-7") << QByteArrayLiteral("utf-7");
    QTest::newRow("ASCII shifts to other text: HZ") << QByteArrayLiteral("HZ-GB-2312");
    QTest::newRow("lone surrogates: SCSU") << QByteArrayLiteral("scsu");
    QTest::newRow("lone surrogates: CESU-8") << QByteArrayLiteral("CESU-8");
    QTest::newRow("lone surrogates: LMBCS") << QByteArrayLiteral("lmbcs-1");
}

void ReceivedTextTest::unusableDeclarationLeavesItToTheBytes() {
    QFETCH(QByteArray, declared);
    const QString header =
        QStringLiteral("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=%1\r\n\r\n")
            .arg(QLatin1String(declared));
    const QString page = makePage("", Declared::Not, 40);
    ReceivedText received(TextDecoding::WebPage);
    const Outcome outcome = feed(
        received, cutIntoArrivals(header.toLatin1() + encode(page, "EUC-JP"), header.size(), 300));
    QCOMPARE(received.encoding(), QByteArray("EUC-JP"));
    QCOMPARE(outcome.text(), header + page);
}

void ReceivedTextTest::misfitAndCutBytesShowAsReplacement_data() {
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QList<QByteArray>>("body");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Shift_JIS, lead byte without its trail")
        << QByteArrayLiteral("Shift_JIS") << QList<QByteArray>{"a\x81 z"}
        << QStringLiteral("a\uFFFD z");
    QTest::newRow("Shift_JIS, cut by the end")
        << QByteArrayLiteral("Shift_JIS") << QList<QByteArray>{"a", "\x93"}
        << QStringLiteral("a\uFFFD");
    QTest::newRow("EUC-JP, cut by the end")
        << QByteArrayLiteral("EUC-JP") << QList<QByteArray>{"a", "\xC6"}
        << QStringLiteral("a\uFFFD");
    QTest::newRow("ISO-2022-JP, cut by the end")
        << QByteArrayLiteral("ISO-2022-JP") << QList<QByteArray>{"a\x1B$BF|", "K"}
        << QStringLiteral("a日\uFFFD");
    QTest::newRow("ISO-2022-JP, ends in two-byte mode")
        << QByteArrayLiteral("ISO-2022-JP") << QList<QByteArray>{"a\x1B$BF|"}
        << QStringLiteral("a日");
    QTest::newRow("UTF-8, invalid byte")
        << QByteArrayLiteral("UTF-8") << QList<QByteArray>{"a\xFFz"} << QStringLiteral("a\uFFFDz");
    QTest::newRow("UTF-8, cut by the end")
        << QByteArrayLiteral("UTF-8") << QList<QByteArray>{"a\xE3\x81"}
        << QStringLiteral("a\uFFFD");
    QTest::newRow("Shift_JIS, controls of the page's own as Windows reads them")
        << QByteArrayLiteral("Shift_JIS") << QList<QByteArray>{"a\x1A\x1C\x7F" "b"}
        << QStringLiteral("a\x1A\x1C\x7F" "b");
    QTest::newRow("Shift_JIS, DEL beside a misfit")
        << QByteArrayLiteral("Shift_JIS") << QList<QByteArray>{"a\x7F\x81 b"}
        << QStringLiteral("a\x7F\uFFFD b");
    QTest::newRow("EUC-JP, a SUB of the page's own stays")
        << QByteArrayLiteral("EUC-JP") << QList<QByteArray>{"a\x1A" "b"} << QStringLiteral("a\x1A" "b");
    QTest::newRow("Shift_JIS, a SUB of the page's own stays")
        << QByteArrayLiteral("Shift_JIS") << QList<QByteArray>{"a\x1A" "b"} << QStringLiteral("a\x1A" "b");
}

void ReceivedTextTest::misfitAndCutBytesShowAsReplacement() {
    QFETCH(QByteArray, encoding);
    QFETCH(QList<QByteArray>, body);
    QFETCH(QString, shown);
    const QString header =
        QStringLiteral("HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=%1\r\n\r\n")
            .arg(QLatin1String(encoding));
    ReceivedText received(TextDecoding::WebPage);
    const Outcome outcome = feed(received, QList<QByteArray>{header.toLatin1()} + body);
    QCOMPARE(received.encoding(), encoding);
    QCOMPARE(outcome.text(), header + shown);
}

void ReceivedTextTest::encodingTheBytesFit_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("encoding");
    const QString text = QStringLiteral("サーバの応答を確かめます。漢字と「かな」、ｶﾀｶﾅも少し。");
    const QString noHalfWidth = QStringLiteral("サーバの応答を確かめます。漢字と「かな」。");
    QTest::newRow("Shift_JIS") << encode(text, "Shift_JIS") << QByteArray("Shift_JIS");
    QTest::newRow("EUC-JP") << encode(text, "EUC-JP") << QByteArray("EUC-JP");
    QTest::newRow("ISO-2022-JP") << encode(noHalfWidth, "ISO-2022-JP") << QByteArray("ISO-2022-JP");
    QTest::newRow("UTF-8") << text.toUtf8() << QByteArray("UTF-8");
    QTest::newRow("UTF-8 cut in a character") << text.toUtf8().chopped(1) << QByteArray("UTF-8");
    QTest::newRow("plain ASCII") << QByteArray("<html>plain</html>") << QByteArray("UTF-8");
    QTest::newRow("ESC that starts no ISO-2022-JP")
        << QByteArray("a\x1B[0mb") << QByteArray("UTF-8");
    QTest::newRow("Shift_JIS, one kanji")
        << encode(QStringLiteral("表"), "Shift_JIS") << QByteArray("Shift_JIS");
}

void ReceivedTextTest::encodingTheBytesFit() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, encoding);
    QCOMPARE(ReceivedText::encodingTheyFit(bytes), encoding);
}

void ReceivedTextTest::utf8ReadsEverythingAsUtf8AndNeverHolds() {
    ReceivedText received;  // the mail server's replies
    const QByteArray word = QStringLiteral("日本語").toUtf8();
    const QList<ReceivedText::Piece> first = received.take("250 " + word.left(4));
    QCOMPARE(first.size(), 1);
    QCOMPARE(first[0].text, QStringLiteral("250 日"));
    // Only the first bytes of a character: no text yet, its bytes counted on.
    QVERIFY(received.take(word.mid(4, 1)).isEmpty());
    const QList<ReceivedText::Piece> rest = received.take(word.mid(5));
    QCOMPARE(rest.size(), 1);
    QCOMPARE(rest[0].text, QStringLiteral("本語"));
    QCOMPARE(rest[0].bytes, 5);
    const QList<ReceivedText::Piece> shiftJis =
        received.take(encode(QStringLiteral("語"), "Shift_JIS"));
    QCOMPARE(shiftJis.size(), 1);
    QVERIFY(shiftJis[0].text.startsWith(QChar(0xFFFD)));
    QCOMPARE(received.encoding(), QByteArray("UTF-8"));
}

void ReceivedTextTest::utf8CharacterCutBeforeAnotherLosesNothingAfterIt_data() {
    QTest::addColumn<bool>("page");
    QTest::addColumn<QList<QByteArray>>("arrivals");
    QTest::addColumn<QString>("after");  // what must show after the cut character
    for (const bool page : {false, true}) {
        const char* mode = page ? "page declared UTF-8, " : "UTF-8, ";
        QTest::newRow(QByteArray(mode).append("first byte, then a blank").constData())
            << page << QList<QByteArray>{"a\xC3", " b"} << QStringLiteral(" b");
        QTest::newRow(QByteArray(mode).append("two of three, then a letter").constData())
            << page << QList<QByteArray>{"\xE3\x81", "x"} << QStringLiteral("x");
        QTest::newRow(QByteArray(mode).append("three of four in two, then a letter").constData())
            << page << QList<QByteArray>{"\xF0\x9F", "\x98", "a"} << QStringLiteral("a");
        QTest::newRow(
            QByteArray(mode).append("two of three, then the start of another").constData())
            << page << QList<QByteArray>{"\xE3\x82\xEF", "\xBE\x80"} << QStringLiteral("\uFF80");
        QTest::newRow(QByteArray(mode).append("first byte, then a whole character").constData())
            << page << QList<QByteArray>{"\xC3", "\xC3\xA9!"} << QStringLiteral("\u00E9!");
    }
}

void ReceivedTextTest::utf8CharacterCutBeforeAnotherLosesNothingAfterIt() {
    QFETCH(bool, page);
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(QString, after);
    const QByteArray header = "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    if (page) arrivals.prepend(header);
    const TextDecoding decoding = page ? TextDecoding::WebPage : TextDecoding::Utf8;
    ReceivedText inArrivals(decoding);
    ReceivedText inOne(decoding);
    const QString text = feed(inArrivals, arrivals).text();
    QCOMPARE(text, feed(inOne, {arrivals.join()}).text());
    QVERIFY2(text.endsWith(QChar(0xFFFD) + after), qPrintable(text));
}

void ReceivedTextTest::utf8ByteOrderMarkIsNoTextOnlyAtTheStart() {
    ReceivedText received;
    QCOMPARE(feed(received, {"\xEF",
                             "\xBB\xBF"
                             "a\xEF\xBB",
                             "\xBF"})
                 .text(),
             QStringLiteral("a\uFEFF"));
}

void ReceivedTextTest::shortArrivalAfterACutCharacterLosesNothing_data() {
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QList<QByteArray>>("body");
    QTest::addColumn<QString>("after");  // what must show after the cut character
    const QByteArray jis = "ISO-2022-JP";
    QTest::newRow("ISO-2022-JP: ESC (, then a control on its own")
        << jis << QList<QByteArray>{"a\x1B(", "\x01", "c"}
        << QStringLiteral(
               "\x01"
               "c");
    QTest::newRow("ISO-2022-JP: ESC $, then a letter on its own")
        << jis << QList<QByteArray>{"a\x1B$", "Z", "c"} << QStringLiteral("Zc");
    QTest::newRow("ISO-2022-JP: ESC $ *, then a letter on its own")
        << jis << QList<QByteArray>{"a\x1B$*", "e", "f"} << QStringLiteral("f");
    QTest::newRow("ISO-2022-JP: ESC before ESC, each cut")
        << jis << QList<QByteArray>{"\x1B\x1B(\x1B", "\x1B", "(I"} << QString();
    QTest::newRow("EUC-JP: two of three bytes, then a letter on its own")
        << QByteArrayLiteral("EUC-JP") << QList<QByteArray>{"a\x8F\xC3", "<", "b"}
        << QStringLiteral("<b");
}

void ReceivedTextTest::shortArrivalAfterACutCharacterLosesNothing() {
    QFETCH(QByteArray, encoding);
    QFETCH(QList<QByteArray>, body);
    QFETCH(QString, after);
    const QByteArray header =
        "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=" + encoding + "\r\n\r\n";
    ReceivedText inArrivals(TextDecoding::WebPage);
    ReceivedText inOne(TextDecoding::WebPage);
    const QString text = feed(inArrivals, QList<QByteArray>{header} + body).text();
    QCOMPARE(text, feed(inOne, {header + body.join()}).text());
    QVERIFY2(text.endsWith(after), qPrintable(text));
}

void ReceivedTextTest::shortArrivalHeldBackShowsWhenTheRestIsLongInComing() {
    ReceivedText received(TextDecoding::WebPage);
    received.take("HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=EUC-JP\r\n\r\n");
    QCOMPARE(received.take("a\x8F\xC3").size(), 1);
    QVERIFY(received.take("<").isEmpty());
    QVERIFY(received.holding());
    const QList<ReceivedText::Piece> pieces = received.release();
    QVERIFY(!received.holding());
    QCOMPARE(pieces.size(), 1);
    QVERIFY2(pieces[0].text.endsWith(u'<'), qPrintable(pieces[0].text));
    QCOMPARE(pieces[0].bytes, 1);
    // After ASCII nothing can be cut: a short arrival passes at once.
    QCOMPARE(received.take("b").size(), 1);
}

void ReceivedTextTest::resetStartsAfresh() {
    ReceivedText received(TextDecoding::WebPage);
    feed(received, {"HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=EUC-JP\r\n\r\n"});
    QCOMPARE(received.encoding(), QByteArray("EUC-JP"));
    received.reset();
    QVERIFY(received.encoding().isEmpty());
    const QString page = makePage("", Declared::Not, 2);
    const Outcome outcome = feed(received, {encode(page, "Shift_JIS")});
    QCOMPARE(received.encoding(), QByteArray("Shift_JIS"));
    QCOMPARE(outcome.text(), page);
}

QTEST_GUILESS_MAIN(ReceivedTextTest)
#include "test_received_text.moc"
