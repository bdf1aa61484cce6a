/*
 * Exercises PageText, which turns the bytes of one server answer into pieces of text and settles
 * on an encoding as they arrive. Each test builds an answer as bytes, feeds it through a Fixture
 * arrival by arrival, then checks the texts handed to the callback, the encoding settled on and
 * whether arrivals are being held back. Time is virtual: the hold timer ticks when a test advances
 * the loop, so waits are checked to the millisecond. An answer runs as take() for the arrivals and
 * then finish(), while start() clears the state for another one. Many expectations compare the
 * same bytes read in one arrival and in several, since the cuts must not change the text.
 */
#include <QStringEncoder>
#include <QtTest>

#include "check/page_text.h"
#include "platform/qt/uchardet_guesser.h"
#include "support/fake_encoding_guesser.h"
#include "support/fake_timer.h"
#include "support/virtual_loop.h"

using namespace korvex;
using namespace korvex::test;

namespace {

// Where the test page names its charset. With ByBomAgainstMeta the page carries a byte order mark
// and also a meta naming Shift_JIS, so the two contradict each other when the page is encoded as
// UTF-8.
enum class Declared { InHeader, InMetaCharset, InMetaHttpEquiv, ByBom, ByBomAgainstMeta, Not };

// Builds a new encoder per call, so no shift state passes from one text to the next. The encoder
// adds no byte order mark of its own; one is in the bytes only if the text begins with U+FEFF.
// Names such as Shift_JIS and EUC-JP need a Qt built with ICU.
QByteArray encode(const QString& text, const QByteArray& encoding) {
    QStringEncoder encoder(encoding.constData());
    return encoder.encode(text);
}

// A Japanese page of about `lines` lines, its charset declared as asked.
QString makePage(const QByteArray& encoding, Declared declared, int lines) {
    // The encoding argument is used just for the name written into a meta. The page comes back as
    // UTF-16 text, and the caller encodes it, so callers with an undeclared page pass an empty
    // name here and the real one to encode().
    QString page = QStringLiteral("<html><head>");
    if (declared == Declared::InMetaCharset)
        page += QStringLiteral("<meta charset=\"%1\">").arg(QLatin1String(encoding));
    if (declared == Declared::InMetaHttpEquiv)
        page +=
            QStringLiteral("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=%1\">")
                .arg(QLatin1String(encoding));
    if (declared == Declared::ByBomAgainstMeta)
        page += QStringLiteral("<meta charset=\"Shift_JIS\">");
    // The title is Japanese too, so a page of 0 lines still has characters outside ASCII, and the
    // first of them comes before the body element.
    page += QStringLiteral("<title>監視対象のページ</title></head><body>\n");
    for (int i = 0; i < lines; ++i)
        page += QStringLiteral("<p>%1 行目: 日本語の応答です。サーバは正常に動いています。</p>\n")
                    .arg(i);
    page += QStringLiteral("</body></html>\n");
    // The mark goes in last because it must be the very first character, ahead of the html tag.
    if (declared == Declared::ByBom || declared == Declared::ByBomAgainstMeta)
        page.prepend(QChar(0xFEFF));
    return page;
}

// The header is plain ASCII whatever the encoding, so its length in characters is also its length
// in bytes. Callers rely on that when they pass header.size() as the start of the body.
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
        // A cut at i + 1 separates the first byte of the character, or the ESC, from what follows
        // it.
        cuts << i + 1;
        // The escape ESC $ B takes bytes i to i + 2, the first character i + 3 and i + 4, the
        // second i + 5 and i + 6. A cut at i + 6 therefore parts the second character's two bytes.
        if (bytes[i] == '\x1B') cuts << i + 6;
        break;
    }
    // For 10 bytes with the first non-ASCII one at 5 and a step of 4, the cuts are 6, 4 and 8.
    // Sorted, they give arrivals of 4, 2, 2 and 2 bytes.
    for (qsizetype at = step; at < bytes.size(); at += step) cuts << at;
    std::sort(cuts.begin(), cuts.end());
    // The cut inside a character can fall on a multiple of the step, and std::unique finds such
    // twins only because the list is sorted.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    QList<QByteArray> arrivals;
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        // The cut at i + 6 can lie past the end of a short text. Skipping it here keeps empty
        // arrivals out, which matters to tests that expect one piece per arrival.
        if (cut <= from || cut >= bytes.size()) continue;
        arrivals << bytes.mid(from, cut - from);
        from = cut;
    }
    arrivals << bytes.mid(from);
    return arrivals;
}

// One call of the text callback: the decoded text and the number of bytes it is reported for. The
// two differ in size for Japanese text, where a character takes two or more bytes.
struct Piece {
    QString text;
    qsizetype bytes;
};

// One answer's text in virtual time, with the real guesser or a fake one.
struct Fixture {
    // A guesser passed in is not owned and must outlive the fixture. The callback captures this,
    // so a Fixture has to stay where it was built and must not be copied or moved.
    explicit Fixture(EncodingGuesser* guesser = nullptr)
        : text(guesser ? *guesser : uchardet, timer) {
        text.setOnText([this](const QString& t, qsizetype bytes) {
            pieces.append({t, bytes});
            if (onPiece) onPiece();
        });
    }

    // The pieces the next step gives.
    QList<Piece> take(QByteArrayView bytes) {
        // Clearing before the call makes the result hold just what this step gave, so an empty
        // list means the bytes were held back or nothing was left to give. finish() and advance()
        // work the same way.
        pieces.clear();
        text.take(bytes);
        return pieces;
    }
    QList<Piece> finish() {
        pieces.clear();
        text.finish();
        return pieces;
    }
    QList<Piece> advance(qint64 ms) {
        pieces.clear();
        // Pieces that appear here come from the hold timer, as no bytes are fed while the virtual
        // time passes.
        loop.advance(ms);
        return pieces;
    }
    // Feeds the arrivals one by one, then the end; the texts of all pieces.
    QStringList feed(const QList<QByteArray>& arrivals) {
        QStringList texts;
        for (const QByteArray& arrival : arrivals) {
            for (const Piece& piece : take(arrival)) texts << piece.text;
        }
        // The end can give more pieces: arrivals still held, or the replacement for a character
        // that was cut off. They are added after the others, so the list stays in the order of the
        // callbacks.
        for (const Piece& piece : finish()) texts << piece.text;
        return texts;
    }
    QString whole(const QList<QByteArray>& arrivals) { return feed(arrivals).join(QString()); }

    // Members are built in this order, and it matters: the timer takes the loop, and the text
    // takes the guesser and the timer, so text must stay below all three.
    VirtualLoop loop;
    FakeTimer timer{loop};
    UchardetGuesser uchardet;
    PageText text;
    QList<Piece> pieces;
    std::function<void()> onPiece;
};

// Lists the UTF-16 code units in hex for failure messages, where controls and U+FFFD would be hard
// to tell apart. The text "a" followed by U+FFFD gives "61 fffd".
QString hex(const QString& text) {
    QStringList units;
    for (const QChar c : text) units << QString::number(c.unicode(), 16);
    return units.join(u' ');
}

}  // namespace

// Lets the enum be a column of test data, which travels as a meta type. The macro specialises a Qt
// template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Declared)

class PageTextTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test
    // itself: it fills the table of rows for the slot of the same name, which then runs once per
    // row.
    void pageShowsInItsEncodingAcrossCutCharacters_data();
    void pageShowsInItsEncodingAcrossCutCharacters();
    void declarationInTheHeaderDecidesWhenTheHeaderEnds();
    void metaCharsetDecidesAsSoonAsItIsIn();
    void undeclaredBytesAreHeldUntilTheyTellTheirEncoding();
    void plainAsciiPassesAtOnce();
    void heldArrivalsComeOutWhenTheHoldTimerTicks();
    void answerWithoutHeaderIsReadTheSameWay();
    void unusableDeclarationLeavesItToTheBytes_data();
    void unusableDeclarationLeavesItToTheBytes();
    void misfitAndCutBytesShowAsReplacement_data();
    void misfitAndCutBytesShowAsReplacement();
    void undeclaredPageReadsInTheEncodingItIs_data();
    void undeclaredPageReadsInTheEncodingItIs();
    void guessOutsideTheJapaneseEncodingsIsKeptRight_data();
    void guessOutsideTheJapaneseEncodingsIsKeptRight();
    void utf8CharacterCutBeforeAnotherLosesNothingAfterIt_data();
    void utf8CharacterCutBeforeAnotherLosesNothingAfterIt();
    void everyNameOfUtf8ReadsAlike_data();
    void everyNameOfUtf8ReadsAlike();
    void shortArrivalAfterACutCharacterLosesNothing_data();
    void shortArrivalAfterACutCharacterLosesNothing();
    void shortArrivalHeldBackShowsWhenTheHoldTimerTicks();
    void startStartsAfresh();
    void handlerMayEndTheAnswer_data();
    void handlerMayEndTheAnswer();
};

void PageTextTest::pageShowsInItsEncodingAcrossCutCharacters_data() {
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
    // Four encodings, four ways to declare and two lengths make 32 rows. An undeclared page of 2
    // lines stays below 1024 bytes, so its encoding is settled at the end; one of 200 lines is
    // settled while it is still arriving.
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
    // The converter's own name for what the page calls it.
    QTest::newRow("windows-31j in the header")
        << QByteArrayLiteral("windows-31j") << Declared::InHeader << 20
        << QByteArrayLiteral("Shift_JIS");
    QTest::newRow("euc-jp in lower case in a meta charset")
        << QByteArrayLiteral("euc-jp") << Declared::InMetaCharset << 20
        << QByteArrayLiteral("EUC-JP");
    QTest::newRow("UTF-8 by its byte order mark")
        << QByteArrayLiteral("UTF-8") << Declared::ByBom << 20 << QByteArrayLiteral("UTF-8");
    // Even with no lines the title gives the page Japanese characters, so this row is not passed
    // by ASCII alone.
    QTest::newRow("UTF-8 by its byte order mark, short")
        << QByteArrayLiteral("UTF-8") << Declared::ByBom << 0 << QByteArrayLiteral("UTF-8");
    // The bytes are UTF-8 while the meta says Shift_JIS. Following the meta would garble the
    // title, so the row shows that the mark wins.
    QTest::newRow("the byte order mark before a meta naming another")
        << QByteArrayLiteral("UTF-8") << Declared::ByBomAgainstMeta << 20
        << QByteArrayLiteral("UTF-8");
}

void PageTextTest::pageShowsInItsEncodingAcrossCutCharacters() {
    QFETCH(QByteArray, encoding);
    QFETCH(Declared, declared);
    QFETCH(int, lines);
    QFETCH(QByteArray, decided);
    const QString header = makeHeader(encoding, declared);
    const QString page = makePage(encoding, declared, lines);
    const QByteArray bytes = header.toLatin1() + encode(page, encoding);
    // Arrivals of 257 bytes cut the long pages dozens of times at shifting places in their lines,
    // besides the cuts made inside the first character.
    const QList<QByteArray> arrivals = cutIntoArrivals(bytes, header.size(), 257);

    Fixture f;
    const QStringList pieces = f.feed(arrivals);
    QCOMPARE(f.text.encoding(), decided);
    const QString text = pieces.join(QString());
    // Checked ahead of the full comparison so that a broken character is reported with the start
    // of the text around it.
    QVERIFY2(!text.contains(QChar(0xFFFD)), qPrintable(text.left(400)));
    // A byte order mark is a character of the page's like any other.
    QCOMPARE(text, header + page);
    // Every arrival is one piece, however long it was held back.
    QCOMPARE(pieces.size(), arrivals.size());
}

void PageTextTest::declarationInTheHeaderDecidesWhenTheHeaderEnds() {
    Fixture f;
    // The charset line is complete here, but the blank line that ends the header is not in yet.
    // The text is passed on at once all the same, and only the decision waits.
    QCOMPARE(f.take("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=EUC-JP\r\n").size(), 1);
    QVERIFY(f.text.encoding().isEmpty());
    QCOMPARE(f.take("\r\n").size(), 1);
    QCOMPARE(f.text.encoding(), QByteArray("EUC-JP"));
    const QList<Piece> pieces = f.take(encode(QStringLiteral("日本"), "EUC-JP"));
    QCOMPARE(pieces.size(), 1);
    QCOMPARE(pieces[0].text, QStringLiteral("日本"));
    // Two kanji at two bytes each: the count is of bytes, not of the two characters shown.
    QCOMPARE(pieces[0].bytes, 4);
    QVERIFY(!f.text.holding());
    QCOMPARE(f.timer.interval(), 0);
}

void PageTextTest::metaCharsetDecidesAsSoonAsItIsIn() {
    Fixture f;
    // The header names no charset, yet this ASCII comes straight out. Waiting for a possible
    // declaration does not hold back text that reads the same in the encodings in question.
    QCOMPARE(f.take("HTTP/1.0 200 OK\r\n\r\n<html><head>").size(), 1);
    // The name is in, but not where it ends.
    QCOMPARE(f.take("<meta charset=\"EUC-J").size(), 1);
    QVERIFY(f.text.encoding().isEmpty());
    QCOMPARE(f.take("P\">").size(), 1);
    QCOMPARE(f.text.encoding(), QByteArray("EUC-JP"));
    const QList<Piece> pieces = f.take(encode(QStringLiteral("<title>日本</title>"), "EUC-JP"));
    QCOMPARE(pieces.size(), 1);
    QCOMPARE(pieces[0].text, QStringLiteral("<title>日本</title>"));
}

void PageTextTest::undeclaredBytesAreHeldUntilTheyTellTheirEncoding() {
    Fixture f;
    // Neither header nor page names a charset, so the decision has to come from the body's bytes.
    const QString header = makeHeader("", Declared::Not);
    QCOMPARE(f.take(header.toLatin1()).size(), 1);
    const QByteArray body = encode(makePage("", Declared::Not, 100), "Shift_JIS");
    // The body's first 1024 bytes may still name a charset, and 1024 bytes
    // from the first other byte on tell the encodings apart.
    int pieces = 0;
    qsizetype fed = 0;
    while (f.text.encoding().isEmpty()) {
        // Stops the loop with a failure if the body runs out before an encoding is settled;
        // without it the loop could feed empty arrivals forever.
        QVERIFY(fed < body.size());
        const QByteArray arrival = body.mid(fed, 100);
        fed += arrival.size();
        pieces += int(f.take(arrival).size());
        if (f.text.encoding().isEmpty()) {
            QVERIFY(f.text.holding());
            // The first 100 bytes already reach into the Japanese title, which starts at byte 19,
            // so the body is held from its first arrival and the timer runs until the decision.
            QCOMPARE(f.timer.interval(), PageText::kHoldMs);
        }
    }
    // The first non-ASCII byte is at 19, so 1024 bytes from there end at 1043. With arrivals of
    // 100 bytes the decision is due in the eleventh, at 1100, and the upper bound leaves room for
    // one more.
    QVERIFY2(fed >= 1024 && fed <= 1200, qPrintable(QString::number(fed)));
    QCOMPARE(f.text.encoding(), QByteArray("Shift_JIS"));
    // Held arrivals are not merged when they are released: 1100 bytes fed must have given 11
    // pieces.
    QCOMPARE(pieces, int(fed / 100));
    QVERIFY(!f.text.holding());
    QCOMPARE(f.timer.interval(), 0);
    // From then on each arrival comes out at once.
    QCOMPARE(f.take(body.mid(fed, 100)).size(), 1);
}

void PageTextTest::plainAsciiPassesAtOnce() {
    Fixture f;
    QCOMPARE(f.take("HTTP/1.0 200 OK\r\n\r\n<html>").size(), 1);
    // The loop feeds 1800 bytes, well past the 1024 that settle an undeclared page. Without a byte
    // outside ASCII there is nothing to tell encodings apart by, so the encoding stays open.
    for (int i = 0; i < 100; ++i) {
        const QList<Piece> pieces = f.take("<p>plain text</p>\n");
        QCOMPARE(pieces.size(), 1);
        QCOMPARE(pieces[0].text, QStringLiteral("<p>plain text</p>\n"));
        QVERIFY(!f.text.holding());
    }
    QVERIFY(f.text.encoding().isEmpty());
    QCOMPARE(f.timer.interval(), 0);
    // The end has no text left to give, but it does settle the encoding: pure ASCII ends up as
    // UTF-8.
    QVERIFY(f.finish().isEmpty());
    QCOMPARE(f.text.encoding(), QByteArray("UTF-8"));
}

void PageTextTest::heldArrivalsComeOutWhenTheHoldTimerTicks() {
    Fixture f;
    QCOMPARE(f.take("HTTP/1.0 200 OK\r\n\r\n").size(), 1);
    const QByteArray body =
        encode(QStringLiteral("<p>日本語の応答が途中で止まる</p>"), "Shift_JIS");
    // These 10 bytes are the tag of 3, three kanji of 2 each and the first byte of the next
    // character. They are too few to decide on, so nothing comes out.
    QVERIFY(f.take(body.left(10)).isEmpty());
    QVERIFY(f.advance(600).isEmpty());
    // The second arrival ends inside a character; the wait counts from the
    // first held one.
    QVERIFY(f.take(body.mid(10, 7)).isEmpty());
    // 600 and 399 make 999 ms since the first held arrival, one short of the tick. Had the second
    // arrival restarted the wait, the tick would be due at 1600 instead of 1000.
    QVERIFY(f.advance(399).isEmpty());
    QVERIFY(f.text.holding());
    const QList<Piece> pieces = f.advance(1);
    QVERIFY(!f.text.holding());
    QCOMPARE(f.timer.interval(), 0);
    QCOMPARE(f.text.encoding(), QByteArray("Shift_JIS"));
    QCOMPARE(pieces.size(), 2);
    // The two pieces keep the byte counts of their arrivals, 10 and 7, even where a character lies
    // across the border between them.
    QCOMPARE(pieces[0].bytes + pieces[1].bytes, 17);
    // The character's last byte comes with the next arrival.
    const QList<Piece> rest = f.take(body.mid(17));
    QCOMPARE(rest.size(), 1);
    QCOMPARE(pieces[0].text + pieces[1].text + rest[0].text,
             QStringLiteral("<p>日本語の応答が途中で止まる</p>"));
    // The tick that released the arrivals must not repeat; with nothing held no further text may
    // appear.
    QVERIFY(f.advance(5000).isEmpty());
}

void PageTextTest::answerWithoutHeaderIsReadTheSameWay() {
    // A server that answers without a header (HTTP/0.9), or a line typed by
    // hand to another protocol.
    const QString page = makePage("EUC-JP", Declared::InMetaCharset, 3);
    Fixture f;
    // With the body starting at 0, the first arrival ends at byte 43: the 35 bytes up to the end
    // of the meta, the title tag and one byte of the first kanji. The declaration and a cut
    // character thus come in together.
    const QString text = f.whole(cutIntoArrivals(encode(page, "EUC-JP"), 0, 50));
    QCOMPARE(f.text.encoding(), QByteArray("EUC-JP"));
    QCOMPARE(text, page);
}

void PageTextTest::unusableDeclarationLeavesItToTheBytes_data() {
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("bodyStart");
    const QByteArray plain = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
    // Puts the name into the header as it stands, so a row can pass quotes as part of it, as the
    // empty charset does.
    auto named = [](const char* name) {
        return "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=" + QByteArray(name) +
               "\r\n\r\n";
    };
    QTest::newRow("unknown name") << named("x-no-such-charset") << QByteArray();
    QTest::newRow("not ASCII-based") << named("UTF-16") << QByteArray();
    QTest::newRow("empty") << named("\"\"") << QByteArray();
    QTest::newRow("ASCII shifts to other text: UTF-7") << named("utf-7") << QByteArray();
    QTest::newRow("ASCII shifts to other text: HZ") << named("HZ-GB-2312") << QByteArray();
    QTest::newRow("lone surrogates: SCSU") << named("scsu") << QByteArray();
    QTest::newRow("lone surrogates: CESU-8") << named("CESU-8") << QByteArray();
    QTest::newRow("lone surrogates: LMBCS") << named("lmbcs-1") << QByteArray();
    QTest::newRow("unknown name in a meta")
        << plain << QByteArray("<meta charset=\"x-no-such-charset\">");
    QTest::newRow("UTF-7 in a meta") << plain << QByteArray("<meta charset=\"utf-7\">");
    QTest::newRow("UTF-16 in a meta") << plain << QByteArray("<meta charset=\"utf-16\">");
    // Both places name something unusable. Turning down the first must not make the second
    // acceptable, and the bytes still decide.
    QTest::newRow("unknown in the header, unusable in a meta")
        << named("x-no-such-charset") << QByteArray("<meta charset=utf-7>");
}

void PageTextTest::unusableDeclarationLeavesItToTheBytes() {
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, bodyStart);
    const QString page = makePage("", Declared::Not, 40);
    // The extra meta stands before the page's own html tag, at the very start of the body. The 40
    // lines after it are more than enough bytes to settle an encoding before the end.
    const QByteArray bytes = header + bodyStart + encode(page, "EUC-JP");
    Fixture f;
    const QString text = f.whole(cutIntoArrivals(bytes, header.size(), 300));
    QCOMPARE(f.text.encoding(), QByteArray("EUC-JP"));
    QCOMPARE(text, QString::fromLatin1(header + bodyStart) + page);
}

void PageTextTest::misfitAndCutBytesShowAsReplacement_data() {
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QList<QByteArray>>("body");
    QTest::addColumn<QString>("shown");
    // The blank is no valid trail byte, so 0x81 alone becomes U+FFFD and the blank must survive.
    // Swallowing both as one bad pair would lose a character of the page.
    QTest::newRow("Shift_JIS, lead byte without its trail")
        << QByteArrayLiteral("Shift_JIS") << QList<QByteArray>{"a\x81 z"}
        << QStringLiteral("a\uFFFD z");
    QTest::newRow("Shift_JIS, cut by the end")
        << QByteArrayLiteral("Shift_JIS") << QList<QByteArray>{"a", "\x93"}
        << QStringLiteral("a\uFFFD");
    QTest::newRow("EUC-JP, cut by the end")
        << QByteArrayLiteral("EUC-JP") << QList<QByteArray>{"a", "\xC6"}
        << QStringLiteral("a\uFFFD");
    // ESC $ B switches to two-byte mode, where F| is the first kanji and K is half of another. The
    // half left over at the end shows as one U+FFFD.
    QTest::newRow("ISO-2022-JP, cut by the end")
        << QByteArrayLiteral("ISO-2022-JP") << QList<QByteArray>{"a\x1B$BF|", "K"}
        << QStringLiteral("a日\uFFFD");
    // Ending without the escape back to ASCII is no error: no character is cut, so no replacement
    // may be added.
    QTest::newRow("ISO-2022-JP, ends in two-byte mode")
        << QByteArrayLiteral("ISO-2022-JP") << QList<QByteArray>{"a\x1B$BF|"}
        << QStringLiteral("a日");
    QTest::newRow("ISO-2022-JP, ends in its escape back to ASCII")
        << QByteArrayLiteral("ISO-2022-JP") << QList<QByteArray>{"a\x1B$BF|\x1B(B"}
        << QStringLiteral("a日");
    // The escape never completes, so the ESC is the misfit and the $ after it is shown as ordinary
    // text.
    QTest::newRow("ISO-2022-JP, an escape cut by the end")
        << QByteArrayLiteral("ISO-2022-JP") << QList<QByteArray>{"a\x1B$"}
        << QStringLiteral("a\uFFFD$");
    QTest::newRow("UTF-8, invalid byte")
        << QByteArrayLiteral("UTF-8") << QList<QByteArray>{"a\xFFz"} << QStringLiteral("a\uFFFDz");
    QTest::newRow("UTF-8, cut by the end")
        << QByteArrayLiteral("UTF-8") << QList<QByteArray>{"a\xE3\x81"}
        << QStringLiteral("a\uFFFD");
    // 0xF0 0x9F 0x98 are three good bytes of a four-byte character. Being one unfinished character
    // they give one U+FFFD, although they came in two arrivals.
    QTest::newRow("UTF-8, cut by the end in two arrivals")
        << QByteArrayLiteral("UTF-8") << QList<QByteArray>{"a\xF0", "\x9F\x98"}
        << QStringLiteral("a\uFFFD");
    // Bytes no character can go on from are each a misfit of their own.
    QTest::newRow("UTF-8, no character starts so, at the end")
        << QByteArrayLiteral("UTF-8") << QList<QByteArray>{"a\xE0\x80"}
        << QStringLiteral("a\uFFFD\uFFFD");
    // After 0xED a UTF-8 character can go on only with 0x80 to 0x9F. 0xA0 would lead to a
    // surrogate, so the two bytes are separate misfits and give two marks.
    QTest::newRow("UTF-8, a surrogate's start at the end")
        << QByteArrayLiteral("UTF-8") << QList<QByteArray>{"a\xED", "\xA0"}
        << QStringLiteral("a\uFFFD\uFFFD");
    // The literals are split before the b because it is a hex digit: written together, the
    // compiler would read it as part of the \x7F escape.
    QTest::newRow("Shift_JIS, controls of the page's own as Windows reads them")
        << QByteArrayLiteral("Shift_JIS") << QList<QByteArray>{"a\x1A\x1C\x7F" "b"}
        << QStringLiteral("a\x1A\x1C\x7F" "b");
    QTest::newRow("Shift_JIS, DEL beside a misfit")
        << QByteArrayLiteral("Shift_JIS") << QList<QByteArray>{"a\x7F\x81 b"}
        << QStringLiteral("a\x7F\uFFFD b");
    // 0x81 before a blank and the lone 0x80 are the misfits. The page's own SUB and DEL next to
    // them must come through unchanged and not be mistaken for marks of a failed conversion.
    QTest::newRow("Shift_JIS, SUB and DEL beside a misfit")
        << QByteArrayLiteral("Shift_JIS") << QList<QByteArray>{"a\x1A\x81 \x7F\x80" "b"}
        << QStringLiteral("a\x1A\uFFFD \x7F\uFFFD" "b");
    QTest::newRow("EUC-JP, a SUB of the page's own stays")
        << QByteArrayLiteral("EUC-JP") << QList<QByteArray>{"a\x1A" "b"} << QStringLiteral("a\x1A" "b");
    QTest::newRow("EUC-JP, a SUB of the page's own beside a misfit")
        << QByteArrayLiteral("EUC-JP") << QList<QByteArray>{"a\x1A\xFF" "b"}
        << QStringLiteral("a\x1A\uFFFD" "b");
    // ICU's converter has no name of a standard's for it.
    QTest::newRow("ISO-8859-11, a byte it leaves out")
        << QByteArrayLiteral("ISO-8859-11") << QList<QByteArray>{"\xCA\xC7\xDB\xD1"}
        << QStringLiteral("\u0E2A\u0E27\uFFFD\u0E31");
    QTest::newRow("Shift_JIS, a SUB of the page's own stays")
        << QByteArrayLiteral("Shift_JIS") << QList<QByteArray>{"a\x1A" "b"} << QStringLiteral("a\x1A" "b");
    // Every control there is beside the page's own DEL and a misfit.
    QByteArray controls;
    QString controlsShown;
    for (char c = 1; c < 0x20; ++c) {
        // ESC, SO and SI are left out, as they switch character sets in ISO 2022 encodings. With
        // NUL skipped by starting at 1, 28 controls remain.
        if (c == '\x1B' || c == '\x0E' || c == '\x0F') continue;
        controls += c;
        controlsShown += QChar(c);
    }
    QTest::newRow("Shift_JIS, every control beside a misfit")
        << QByteArrayLiteral("Shift_JIS") << QList<QByteArray>{controls + "\x7F\x81 " + controls}
        << controlsShown + QStringLiteral("\x7F\uFFFD ") + controlsShown;
    QTest::newRow("EUC-JP, every control beside a misfit")
        << QByteArrayLiteral("EUC-JP") << QList<QByteArray>{controls + "\x7F\xFF" + controls}
        << controlsShown + QStringLiteral("\x7F\uFFFD") + controlsShown;
}

void PageTextTest::misfitAndCutBytesShowAsReplacement() {
    QFETCH(QByteArray, encoding);
    QFETCH(QList<QByteArray>, body);
    QFETCH(QString, shown);
    const QString header =
        QStringLiteral("HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=%1\r\n\r\n")
            .arg(QLatin1String(encoding));
    Fixture f;
    // The header is an arrival of its own, so the encoding is settled before the first byte of the
    // body and the rows test decoding alone.
    const QString text = f.whole(QList<QByteArray>{header.toLatin1()} + body);
    QCOMPARE(f.text.encoding(), encoding);
    QVERIFY2(text == header + shown, qPrintable(hex(text.mid(header.size()))));
}

void PageTextTest::undeclaredPageReadsInTheEncodingItIs_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("encoding");
    const QString page = makePage("", Declared::Not, 30);
    const QString text = QStringLiteral("サーバの応答を確かめます。漢字と「かな」、ｶﾀｶﾅも少し。");
    const QString noHalfWidth = QStringLiteral("サーバの応答を確かめます。漢字と「かな」。");
    for (const QByteArray& encoding : {QByteArrayLiteral("Shift_JIS"), QByteArrayLiteral("EUC-JP"),
                                       QByteArrayLiteral("ISO-2022-JP")}) {
        QTest::newRow((encoding + ", a page").constData()) << encode(page, encoding) << encoding;
        // Plain ISO-2022-JP has no half-width katakana, so its row takes the sentence without
        // them; the other two encodings can carry them.
        QTest::newRow((encoding + ", a sentence").constData())
            << encode(encoding == "ISO-2022-JP" ? noHalfWidth : text, encoding) << encoding;
        // Too little for the guesser's statistics.
        for (const QString& word : {QStringLiteral("日本語"), QStringLiteral("テスト"),
                                    QStringLiteral("エラー"), QStringLiteral("予定表")}) {
            QTest::newRow((encoding + ", " + word.toUtf8()).constData())
                << encode(word, encoding) << encoding;
        }
    }
    // In Shift_JIS this kanji is 0x95 0x5C, and its second byte is the ASCII backslash. One byte
    // above 0x7F is all there is to go by.
    QTest::newRow("Shift_JIS, one kanji")
        << encode(QStringLiteral("表"), "Shift_JIS") << QByteArray("Shift_JIS");
    QTest::newRow("ISO-2022-JP, half-width katakana by its escape")
        << QByteArray("a\x1B(I6@6E\x1B(B") << QByteArray("ISO-2022-JP");
    QTest::newRow("UTF-8") << text.toUtf8() << QByteArray("UTF-8");
    // The closing full stop takes three bytes in UTF-8, so chopping one leaves a cut character of
    // two. The text must still be taken for UTF-8 and not for something else because its end is
    // invalid.
    QTest::newRow("UTF-8 cut in a character") << text.toUtf8().chopped(1) << QByteArray("UTF-8");
    // Its two bytes are a valid UTF-8 character as well.
    QTest::newRow("EUC-JP of one kanji that is valid UTF-8")
        << encode(QStringLiteral("表"), "EUC-JP") << QByteArray("UTF-8");
    QTest::newRow("plain ASCII") << QByteArray("<html>plain</html>") << QByteArray("UTF-8");
    // The ESC here opens a terminal colour sequence. An ESC by itself must not be enough to choose
    // ISO-2022-JP.
    QTest::newRow("ESC that starts no ISO-2022-JP")
        << QByteArray("a\x1B[0mb") << QByteArray("UTF-8");
}

void PageTextTest::undeclaredPageReadsInTheEncodingItIs() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, encoding);
    const QByteArray header = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
    Fixture f;
    const QString text = f.whole({header + bytes});
    QCOMPARE(f.text.encoding(), encoding);
    // A character the end cuts is one U+FFFD.
    const QByteArray whole = encoding == "UTF-8" && !bytes.isValidUtf8() ? bytes.chopped(2) : bytes;
    // What should show is worked out with Qt's own decoder for the expected encoding, run over the
    // complete characters alone.
    QStringDecoder decoder(encoding.constData());
    QString expected = decoder.decode(whole);
    // Stands for the two bytes taken off above, which must show as one mark and not as two.
    if (whole != bytes) expected += QChar(0xFFFD);
    QCOMPARE(text, QString::fromLatin1(header) + expected);
}

void PageTextTest::guessOutsideTheJapaneseEncodingsIsKeptRight_data() {
    QTest::addColumn<QByteArray>("guessed");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("encoding");
    const QString text = QStringLiteral("サーバの応答を確かめます。漢字と「かな」。");
    const QByteArray shiftJis = encode(text, "Shift_JIS");
    const QByteArray eucJp = encode(text, "EUC-JP");
    const QByteArray iso2022Jp = encode(text, "ISO-2022-JP");
    // Eight guesses for each of three encodings make 24 rows. Whatever the guesser says, bytes
    // that read as one of the Japanese encodings must end up in that encoding.
    for (const char* other :
         {"WINDOWS-1252", "ISO-8859-7", "EUC-KR", "GB18030", "UTF-16LE", "", "ASCII", "UTF-8"}) {
        const QByteArray name(other);
        const QByteArray shown = name.isEmpty() ? QByteArray("nothing") : name;
        QTest::newRow(("Shift_JIS guessed as " + shown).constData())
            << name << shiftJis << QByteArray("Shift_JIS");
        QTest::newRow(("EUC-JP guessed as " + shown).constData())
            << name << eucJp << QByteArray("EUC-JP");
        QTest::newRow(("ISO-2022-JP guessed as " + shown).constData())
            << name << iso2022Jp << QByteArray("ISO-2022-JP");
    }
    // A Japanese guess the bytes do not read in.
    QTest::newRow("EUC-JP guessed as Shift_JIS, with bytes Shift_JIS lacks")
        << QByteArray("SHIFT_JIS") << encode(QStringLiteral("日本語の応答です。"), "EUC-JP")
        << QByteArray("EUC-JP");
    // A Japanese guess is not taken on trust either: when the bytes do not read in it, the
    // encoding they do read in wins.
    QTest::newRow("Shift_JIS guessed as EUC-JP")
        << QByteArray("EUC-JP") << shiftJis << QByteArray("Shift_JIS");
    QTest::newRow("Shift_JIS guessed as ISO-2022-JP")
        << QByteArray("ISO-2022-JP") << shiftJis << QByteArray("Shift_JIS");
    QTest::newRow("ISO-2022-JP guessed as Shift_JIS")
        << QByteArray("SHIFT_JIS") << iso2022Jp << QByteArray("ISO-2022-JP");
    // Bytes of none of them: the guess where it is Japanese, else the
    // original platform's code page.
    QTest::newRow("bytes of none, guessed as EUC-JP")
        << QByteArray("EUC-JP") << QByteArray("\x85\x40\xFF") << QByteArray("EUC-JP");
    QTest::newRow("bytes of none, guessed as another")
        << QByteArray("WINDOWS-1252") << QByteArray("\x85\x40\xFF") << QByteArray("Shift_JIS");
}

void PageTextTest::guessOutsideTheJapaneseEncodingsIsKeptRight() {
    QFETCH(QByteArray, guessed);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, encoding);
    // Declared before the fixture so that it is destroyed after it, as the fixture's text holds a
    // reference to it.
    FakeEncodingGuesser guesser;
    guesser.answer = guessed;
    Fixture f(&guesser);
    f.feed({"HTTP/1.1 200 OK\r\n\r\n" + bytes});
    // The guesser is asked once for the whole answer, even in the rows where its reply is
    // overruled.
    QCOMPARE(guesser.asked.size(), 1);
    QCOMPARE(f.text.encoding(), encoding);
}

void PageTextTest::utf8CharacterCutBeforeAnotherLosesNothingAfterIt_data() {
    QTest::addColumn<QList<QByteArray>>("arrivals");
    QTest::addColumn<QString>("after");  // what must show after the cut character
    // 0xC3 waits for a second byte, and the blank cannot be it. The blank must show after the mark
    // and not be used up with the broken character.
    QTest::newRow("first byte, then a blank")
        << QList<QByteArray>{"a\xC3", " b"} << QStringLiteral(" b");
    QTest::newRow("two of three, then a letter")
        << QList<QByteArray>{"\xE3\x81", "x"} << QStringLiteral("x");
    QTest::newRow("three of four in two, then a letter")
        << QList<QByteArray>{"\xF0\x9F", "\x98", "a"} << QStringLiteral("a");
    // 0xEF breaks off the character before it and begins one of its own, finished by the next
    // arrival: 0xEF 0xBE 0x80 is U+FF80. The decoder has to keep it while it reports the misfit.
    QTest::newRow("two of three, then the start of another")
        << QList<QByteArray>{"\xE3\x82\xEF", "\xBE\x80"} << QStringLiteral("\uFF80");
    QTest::newRow("first byte, then a whole character")
        << QList<QByteArray>{"\xC3", "\xC3\xA9!"} << QStringLiteral("\u00E9!");
}

void PageTextTest::utf8CharacterCutBeforeAnotherLosesNothingAfterIt() {
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(QString, after);
    arrivals.prepend("HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n");
    Fixture inArrivals;
    Fixture inOne;
    const QString text = inArrivals.whole(arrivals);
    // The same bytes go through a second fixture in a single arrival, so nothing the first one
    // remembers can influence the comparison.
    QCOMPARE(text, inOne.whole({arrivals.join()}));
    QVERIFY2(text.endsWith(QChar(0xFFFD) + after), qPrintable(text));
}

void PageTextTest::everyNameOfUtf8ReadsAlike_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("in capitals, without the hyphen") << QByteArrayLiteral("UTF8");
    QTest::newRow("a name only ICU knows") << QByteArrayLiteral("utf.8");
    // An empty name makes the test send no charset and begin the body with the UTF-8 byte order
    // mark.
    QTest::newRow("by the byte order mark") << QByteArray();
}

void PageTextTest::everyNameOfUtf8ReadsAlike() {
    QFETCH(QByteArray, name);
    auto read = [](const QByteArray& charset) {
        const QByteArray header =
            charset.isEmpty()
                ? QByteArray("HTTP/1.0 200 OK\r\n\r\n\xEF\xBB\xBF")
                : "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=" + charset + "\r\n\r\n";
        Fixture f;
        // Holds four kinds of damage: two of three bytes before an x, three of four before a
        // blank, the impossible pair 0xE0 0x80, and a first byte cut off by the end.
        const QString text = f.whole({header + "<a\xE3\x81x \xF0\x9F\x98 \xE0\x80 \xC3"});
        // The headers differ between the calls and one answer carries a byte order mark, so the
        // text is compared from the first < on, which stands at the start of the shared part.
        return std::make_pair(f.text.encoding(), text.mid(text.indexOf(u'<')));
    };
    QCOMPARE(read(name), read("utf-8"));
}

void PageTextTest::shortArrivalAfterACutCharacterLosesNothing_data() {
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QList<QByteArray>>("body");
    QTest::addColumn<QString>("after");  // what must show after the cut character
    const QByteArray jis = "ISO-2022-JP";
    // ESC ( needs one more byte to name a character set, and 0x01 is none that could. The expected
    // text is split because a c right after \x01 would be read as part of the escape.
    QTest::newRow("ISO-2022-JP: ESC (, then a control on its own")
        << jis << QList<QByteArray>{"a\x1B(", "\x01", "c"}
        << QStringLiteral(
               "\x01"
               "c");
    QTest::newRow("ISO-2022-JP: ESC $, then a letter on its own")
        << jis << QList<QByteArray>{"a\x1B$", "Z", "c"} << QStringLiteral("Zc");
    QTest::newRow("ISO-2022-JP: ESC $ (, then two letters")
        << jis << QList<QByteArray>{"a\x1B$(", "Qb", "c"} << QStringLiteral("Qbc");
    // Only the f is required to show. What becomes of the e is left open, but it must be the same
    // as when the bytes come in one arrival.
    QTest::newRow("ISO-2022-JP: ESC $ *, then a letter on its own")
        << jis << QList<QByteArray>{"a\x1B$*", "e", "f"} << QStringLiteral("f");
    // No text is named to follow here, so this row rests on the comparison with the reading in one
    // arrival.
    QTest::newRow("ISO-2022-JP: ESC before ESC, each cut")
        << jis << QList<QByteArray>{"\x1B\x1B(\x1B", "\x1B", "(I"} << QString();
    // 0x8F opens a three-byte character in EUC-JP. The < cannot finish it, so it has to show as
    // itself, although it arrives alone.
    QTest::newRow("EUC-JP: two of three bytes, then a letter on its own")
        << QByteArrayLiteral("EUC-JP") << QList<QByteArray>{"a\x8F\xC3", "<", "b"}
        << QStringLiteral("<b");
    QTest::newRow("EUC-JP: three bytes in three arrivals, the last wrong")
        << QByteArrayLiteral("EUC-JP") << QList<QByteArray>{"a\x8F", "\xC3", "<", "b"}
        << QStringLiteral("<b");
}

void PageTextTest::shortArrivalAfterACutCharacterLosesNothing() {
    QFETCH(QByteArray, encoding);
    QFETCH(QList<QByteArray>, body);
    QFETCH(QString, after);
    const QByteArray header =
        "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=" + encoding + "\r\n\r\n";
    Fixture inArrivals;
    Fixture inOne;
    const QString text = inArrivals.whole(QList<QByteArray>{header} + body);
    QCOMPARE(text, inOne.whole({header + body.join()}));
    QVERIFY2(text.endsWith(after), qPrintable(hex(text)));
}

void PageTextTest::shortArrivalHeldBackShowsWhenTheHoldTimerTicks() {
    Fixture f;
    f.take("HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=EUC-JP\r\n\r\n");
    QCOMPARE(f.take("a\x8F\xC3").size(), 1);
    // The encoding is known here, but a one-byte arrival right after a cut character is held back
    // as well. The same timer limits this wait.
    QVERIFY(f.take("<").isEmpty());
    QVERIFY(f.text.holding());
    QCOMPARE(f.timer.interval(), PageText::kHoldMs);
    QVERIFY(f.advance(999).isEmpty());
    const QList<Piece> pieces = f.advance(1);
    QVERIFY(!f.text.holding());
    QCOMPARE(pieces.size(), 1);
    // Only the end is checked, as the mark for the character that was never finished may stand
    // before the <.
    QVERIFY2(pieces[0].text.endsWith(u'<'), qPrintable(pieces[0].text));
    // The count is this arrival's single byte; the two bytes of the cut character were already
    // counted with the piece before.
    QCOMPARE(pieces[0].bytes, 1);
    // After ASCII nothing can be cut: a short arrival passes at once.
    QCOMPARE(f.take("b").size(), 1);
}

void PageTextTest::startStartsAfresh() {
    Fixture f;
    f.feed({"HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=EUC-JP\r\n\r\n"});
    QCOMPARE(f.text.encoding(), QByteArray("EUC-JP"));
    f.text.start();
    QVERIFY(f.text.encoding().isEmpty());
    const QString page = makePage("", Declared::Not, 2);
    // This answer has no header and is in another encoding than the last. It reads rightly only if
    // start() has dropped the declared EUC-JP.
    QCOMPARE(f.whole({encode(page, "Shift_JIS")}), page);
    QCOMPARE(f.text.encoding(), QByteArray("Shift_JIS"));

    // Held arrivals of the last answer are dropped, and so is its wait.
    f.text.start();
    QVERIFY(f.take("HTTP/1.0 200 OK\r\n\r\n\x93").isEmpty());
    QVERIFY(f.text.holding());
    f.text.start();
    QVERIFY(!f.text.holding());
    QCOMPARE(f.timer.interval(), 0);
    QVERIFY(f.advance(5000).isEmpty());
    // The 0x93 held before start() must not turn up in front of the new answer's text.
    QCOMPARE(f.whole({"abc"}), QStringLiteral("abc"));
}

void PageTextTest::handlerMayEndTheAnswer_data() {
    QTest::addColumn<bool>("restart");  // else it finishes
    QTest::addColumn<bool>("byTick");   // the held arrivals come out on the tick
    QTest::addColumn<QStringList>("shown");
    const QStringList all = {QStringLiteral("HTTP/1.0 200 OK\r\n\r\n"), QStringLiteral("日本"),
                             QStringLiteral("語"), QStringLiteral("\uFFFD")};
    // Ending the answer from inside the handler must give the same four texts, in the same order,
    // as an undisturbed end would.
    QTest::newRow("finish() from the first held piece")
        << false << false << QStringList{all[0], all[1], all[2], all[3]};
    QTest::newRow("finish() from the first held piece, on the tick")
        << false << true << QStringList{all[0], all[1], all[2], all[3]};
    // After start() the second held arrival belongs to an answer that is over, so neither its
    // kanji nor its cut character may show.
    QTest::newRow("start() from the first held piece")
        << true << false << QStringList{all[0], all[1], "new"};
    QTest::newRow("start() from the first held piece, on the tick")
        << true << true << QStringList{all[0], all[1], "new"};
}

void PageTextTest::handlerMayEndTheAnswer() {
    QFETCH(bool, restart);
    QFETCH(bool, byTick);
    QFETCH(QStringList, shown);
    // Two held arrivals, the second ending in the start of a character; the
    // window ends the check from the first piece they give.
    Fixture f;
    QStringList texts;
    bool ended = false;
    // Replaces the handler the fixture installed, so the texts are gathered here and the fixture's
    // own list stays empty.
    f.text.setOnText([&](const QString& text, qsizetype) {
        texts << text;
        // The first text is the header, so the handler acts on the second, the first held piece.
        // finish() and take() call this handler again before they return; the flag, set before
        // either call, keeps it from ending the answer twice.
        if (texts.size() < 2 || ended) return;
        ended = true;
        if (restart) {
            f.text.start();
            f.text.take("new");
        } else {
            f.text.finish();
        }
    });
    const QByteArray body = encode(QStringLiteral("日本語です"), "Shift_JIS");
    f.text.take("HTTP/1.0 200 OK\r\n\r\n");
    // Four bytes are two whole kanji. The next three are one kanji and the first byte of another,
    // which is what gives the U+FFFD at the end.
    f.text.take(body.left(4));
    f.text.take(body.mid(4, 3));
    if (byTick) {
        f.loop.advance(PageText::kHoldMs);
    } else {
        // Here the handler runs inside this finish(), so it calls finish() or start() while the
        // held arrivals are still being handed out.
        f.text.finish();
    }
    // Ends the new answer begun in the handler. Its text was ASCII and has already come out, so no
    // further piece is expected.
    if (restart) f.text.finish();
    QCOMPARE(texts, shown);
    QVERIFY(!f.text.holding());
    QCOMPARE(f.timer.interval(), 0);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output has to be
// included below the class because the class is defined in a .cpp file.
QTEST_GUILESS_MAIN(PageTextTest)
#include "test_page_text.moc"
