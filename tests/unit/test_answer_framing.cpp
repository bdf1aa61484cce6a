/*
 * Feeds byte strings of HTTP answers to AnswerFraming and checks what it reports: the byte at
 * which an answer is whole, the status line with its code and reason, and the body freed of
 * lengths and chunk marks. Each test slot runs once for every row of the table built by the
 * function of the same name with _data behind it. The rows are fed in pieces of several sizes,
 * since bytes from a socket come cut anywhere and the result must not depend on the cuts. A
 * framing object carries its state from one feed() to the next until reset() makes it ready for
 * another answer.
 */
#include <QtTest>

#include "check/answer_framing.h"

using namespace korvex;

class AnswerFramingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answerIsWholeWhereItsFramingEnds_data();
    void answerIsWholeWhereItsFramingEnds();
    // Borrows the table above, so a row added there is tried both byte by byte and cut in two at
    // many places.
    void answerCutAnywhereIsWholeAtTheSameByte_data() { answerIsWholeWhereItsFramingEnds_data(); }
    void answerCutAnywhereIsWholeAtTheSameByte();
    void statusLineIsTheFinalAnswersFirstLine_data();
    void statusLineIsTheFinalAnswersFirstLine();
    void bodyComesWithoutItsFraming_data();
    void bodyComesWithoutItsFraming();
};

namespace {
// Each line has its CR LF, but the blank line that ends a head is left out: a row adds its own
// fields and then the blank line. kHead + "\r\n" is thus a whole head without any framing field.
const QByteArray kHead = "HTTP/1.1 200 OK\r\nServer: nginx\r\n";
}  // namespace

void AnswerFramingTest::answerIsWholeWhereItsFramingEnds_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("wholeAt");  // the byte count at which it is whole; -1: never

    const QByteArray five = kHead + "Content-Length: 5\r\n\r\nhello";
    QTest::newRow("Content-Length, its body whole") << five << int(five.size());
    QTest::newRow("Content-Length, a byte short") << five.chopped(1) << -1;
    // The count stays that of the answer alone: the head takes 53 bytes and the body 5, so it is
    // whole at 58 although 62 bytes come.
    QTest::newRow("Content-Length, more after it") << five + "junk" << int(five.size());
    const QByteArray empty = kHead + "Content-Length: 0\r\n\r\n";
    QTest::newRow("Content-Length 0") << empty << int(empty.size());
    const QByteArray anyCase = "HTTP/1.0 200 OK\r\ncontent-LENGTH: \t5 \r\n\r\nhello";
    QTest::newRow("field name in any case, blanks around the value")
        << anyCase << int(anyCase.size());
    // Three statements of one length, two of them as a list in a single field, agree on 2 and
    // count as one. Different values are a fault, as the next row shows.
    const QByteArray twice =
        "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nContent-Length: 2, 2\r\n\r\nhi";
    QTest::newRow("the same length twice") << twice << int(twice.size());
    // Faulty framing: read to the close.
    QTest::newRow("two lengths") << kHead + "Content-Length: 2\r\nContent-Length: 5\r\n\r\nhello"
                                 << -1;
    QTest::newRow("a length that is no number") << kHead + "Content-Length: 5x\r\n\r\nhello" << -1;
    QTest::newRow("a negative length") << kHead + "Content-Length: -1\r\n\r\n" << -1;
    // More digits than a 64-bit count can hold: the number must be refused, not wrapped round to
    // some small length.
    QTest::newRow("a length beyond any count")
        << kHead + "Content-Length: 99999999999999999999999\r\n\r\n"
        << -1;
    QTest::newRow("a blank before the colon") << kHead + "Content-Length : 5\r\n\r\nhello" << -1;
    QTest::newRow("bare LF line ends")
        << QByteArray("HTTP/1.0 200 OK\nContent-Length: 2\n\nhi") << -1;
    QTest::newRow("a bare LF in a field") << kHead + "X-A: 1\nContent-Length: 2\r\n\r\nhi" << -1;
    // Delimited by the close alone.
    QTest::newRow("no Content-Length") << kHead + "\r\n<html></html>\r\n" << -1;
    QTest::newRow("the head not ended") << kHead + "Content-Length: 0\r\n" << -1;
    QTest::newRow("nothing") << QByteArray() << -1;
    QTest::newRow("no status line") << QByteArray("<html>\r\n\r\n</html>") << -1;
    QTest::newRow("a status line without a code")
        << QByteArray("HTTP/1.0 OK\r\nContent-Length: 0\r\n\r\n") << -1;
    // Without a limit on the head this answer would be whole at its blank line, as its length is
    // 0.
    QTest::newRow("a head beyond 64 KiB")
        << kHead + "X-Long: " + QByteArray(70000, 'a') + "\r\nContent-Length: 0\r\n\r\n"
        << -1;
    // A line that starts with a blank continues the field before it. It must neither break the
    // head nor hide the length that follows.
    const QByteArray folded = kHead + "X-Note: a\r\n b\r\nContent-Length: 1\r\n\r\nx";
    QTest::newRow("a folded field, then the length") << folded << int(folded.size());
    // No body at all.
    const QByteArray noContent = QByteArray("HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n");
    // The status outranks the field: a 204 has no body, so the answer is whole at the blank line
    // and the 9 promised bytes are not waited for.
    QTest::newRow("204") << noContent << int(noContent.size());
    const QByteArray notModified = QByteArray("HTTP/1.0 304 Not Modified\r\n\r\n");
    QTest::newRow("304") << notModified << int(notModified.size());
    // The 25 bytes of the interim head count towards wholeAt, but its end does not make the answer
    // whole: reading starts over with the next head.
    const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n" + five;
    QTest::newRow("100 Continue, then the answer") << interim << int(interim.size());
    // Unlike other 1xx codes, 101 is followed by another protocol and not by a final answer, so no
    // byte makes it whole.
    QTest::newRow("101 Switching Protocols")
        << QByteArray("HTTP/1.1 101 Switching Protocols\r\nContent-Length: 0\r\n\r\n") << -1;
    // Chunks (RFC 9112, 7.1).
    const QByteArray chunked = kHead + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
    QTest::newRow("chunked, to the last chunk") << chunked << int(chunked.size());
    QTest::newRow("chunked, the last CR LF missing") << chunked.chopped(2) << -1;
    // The chunk size is hexadecimal: A announces the ten digits. After the 0 chunk come trailer
    // fields, and the blank line behind them is the end.
    const QByteArray trailer = kHead +
                               "Transfer-Encoding: gzip, chunked\r\n\r\n"
                               "A;name=value\r\n0123456789\r\n0\r\nExpires: never\r\n\r\n";
    QTest::newRow("chunked, an extension and a trailer") << trailer << int(trailer.size());
    // Were the length of 100 to rule, the 12 bytes after the head would never be enough.
    const QByteArray overridden =
        kHead + "Content-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n";
    QTest::newRow("chunked over Content-Length") << overridden << int(overridden.size());
    // After the two announced bytes an X stands where the CR must be. The 0 chunk behind it no
    // longer counts.
    QTest::newRow("a chunk without its CR LF")
        << kHead + "Transfer-Encoding: chunked\r\n\r\n2\r\nhiX\r\n0\r\n\r\n"
        << -1;
    QTest::newRow("a chunk size that is no number")
        << kHead + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhi\r\n0\r\n\r\n"
        << -1;
    // The valid length does not help here: once a Transfer-Encoding is present, it decides, and
    // without chunked as its last coding the body runs to the close.
    QTest::newRow("a coding other than chunked last")
        << kHead + "Transfer-Encoding: chunked, gzip\r\nContent-Length: 2\r\n\r\nhi" << -1;
    QTest::newRow("chunks in an HTTP/1.0 answer")
        << QByteArray("HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n") << -1;
}

void AnswerFramingTest::answerIsWholeWhereItsFramingEnds() {
    QFETCH(QByteArray, answer);
    QFETCH(int, wholeAt);
    QCOMPARE(answerComplete(answer), wholeAt >= 0);
    // Fed a byte at a time: whole from that byte on, and not one before.
    AnswerFraming framing;
    // Asked before the first byte, so that a framing object that starts out whole would give 0 and
    // fail even the row with no bytes.
    int at = framing.complete() ? 0 : -1;
    for (qsizetype i = 0; i < answer.size(); ++i) {
        framing.feed(QByteArrayView(answer).sliced(i, 1));
        // A count and not an index: the byte at index 57 makes an answer of 58 bytes whole.
        if (at < 0 && framing.complete()) at = int(i + 1);
        if (at >= 0) QVERIFY2(framing.complete(), "whole, then no longer");
    }
    QCOMPARE(at, wholeAt);
}

void AnswerFramingTest::answerCutAnywhereIsWholeAtTheSameByte() {
    QFETCH(QByteArray, answer);
    QFETCH(int, wholeAt);
    // Each cut feeds the whole answer again, so the work grows with the square of its size. The
    // row of some 70,000 bytes is cut at 71 places instead of at each byte.
    const qsizetype step = answer.size() > 1000 ? 997 : 1;
    // Starts at 0, so the first piece is empty once; a step of 1 also reaches the full size, where
    // the second piece is empty.
    for (qsizetype cut = 0; cut <= answer.size(); cut += step) {
        AnswerFraming framing;
        framing.feed(QByteArrayView(answer).first(cut));
        QVERIFY2(framing.complete() == (wholeAt >= 0 && cut >= wholeAt),
                 qPrintable(QStringLiteral("cut at %1").arg(cut)));
        framing.feed(QByteArrayView(answer).sliced(cut));
        QVERIFY2(framing.complete() == (wholeAt >= 0),
                 qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
}

void AnswerFramingTest::statusLineIsTheFinalAnswersFirstLine_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("reason");

    QTest::newRow("a whole head") << kHead + "Content-Length: 0\r\n\r\n"
                                  << QByteArray("HTTP/1.1 200 OK") << 200 << QByteArray("OK");
    QTest::newRow("only its first line so far")
        << QByteArray("HTTP/1.0 503 Service Unavailable\r\nServ")
        << QByteArray("HTTP/1.0 503 Service Unavailable") << 503
        << QByteArray("Service Unavailable");
    QTest::newRow("cut in its first line")
        << QByteArray("HTTP/1.1 404 Not F") << QByteArray("HTTP/1.1 404 Not F") << 404
        << QByteArray("Not F");
    // The first line is read more leniently than the framing: a bare LF ends it here, while the
    // same line ends keep an answer from being whole in the table above.
    QTest::newRow("a bare LF ends it")
        << QByteArray("HTTP/1.0 301 Moved\nLocation: /\n\n") << QByteArray("HTTP/1.0 301 Moved")
        << 301 << QByteArray("Moved");
    QTest::newRow("no reason phrase")
        << QByteArray("HTTP/1.1 502\r\n\r\n") << QByteArray("HTTP/1.1 502") << 502 << QByteArray();
    QTest::newRow("an interim answer passed over")
        << "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n" + kHead + "\r\n"
        << QByteArray("HTTP/1.1 200 OK") << 200 << QByteArray("OK");
    QTest::newRow("only an interim answer")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") << QByteArray() << 0 << QByteArray();
    QTest::newRow("nothing") << QByteArray() << QByteArray() << 0 << QByteArray();
    // The text is kept, to be shown, even where it is no status line; code 0 and an empty reason
    // tell that it is none.
    QTest::newRow("a page without a head")
        << QByteArray("<html>\r\n<body>") << QByteArray("<html>") << 0 << QByteArray();
    // What a TLS server sends to a plain request: an alert record.
    QTest::newRow("a TLS alert") << QByteArray("\x15\x03\x01\x00\x02\x02\x46", 7)
                                 << QByteArray("\x15\x03\x01\x00\x02\x02\x46", 7) << 0
                                 << QByteArray();
    QTest::newRow("a code of two digits") << QByteArray("HTTP/1.1 20 OK\r\n\r\n")
                                          << QByteArray("HTTP/1.1 20 OK") << 0 << QByteArray();
    QTest::newRow("a code run on") << QByteArray("HTTP/1.1 2000 OK\r\n\r\n")
                                   << QByteArray("HTTP/1.1 2000 OK") << 0 << QByteArray();
    // The line is kept up to 4096 bytes. "HTTP/1.1 200 " takes 13 of them, which leaves 4083
    // letters for the reason.
    QTest::newRow("a first line beyond 4 KiB")
        << "HTTP/1.1 200 " + QByteArray(5000, 'a') << "HTTP/1.1 200 " + QByteArray(4096 - 13, 'a')
        << 200 << QByteArray(4096 - 13, 'a');
}

void AnswerFramingTest::statusLineIsTheFinalAnswersFirstLine() {
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, statusLine);
    QFETCH(int, code);
    QFETCH(QByteArray, reason);
    AnswerFraming framing;
    // A byte at a time: no cut changes what is read.
    for (qsizetype i = 0; i < answer.size(); ++i) framing.feed(QByteArrayView(answer).sliced(i, 1));
    QCOMPARE(framing.statusLine(), statusLine);
    QCOMPARE(framing.statusCode(), code);
    QCOMPARE(framing.reasonPhrase(), reason);
    framing.reset();
    QCOMPARE(framing.statusLine(), QByteArray());
}

void AnswerFramingTest::bodyComesWithoutItsFraming_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("Content-Length, more after it")
        << kHead + "Content-Length: 5\r\n\r\nhellojunk" << QByteArray("hello");
    // The second chunk has 6 bytes because its blank counts. Size lines, the extension and the
    // trailer must not reach the body.
    QTest::newRow("chunked") << kHead +
                                    "Transfer-Encoding: chunked\r\n\r\n"
                                    "5\r\nhello\r\n6;x=y\r\n world\r\n0\r\nA: b\r\n\r\n"
                             << QByteArray("hello world");
    QTest::newRow("to the close") << kHead + "\r\n<html>\r\n</html>"
                                  << QByteArray("<html>\r\n</html>");
    QTest::newRow("faulty framing: to the close")
        << kHead + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc" << QByteArray("abc");
    QTest::newRow("an interim answer has none")
        << "HTTP/1.1 100 Continue\r\n\r\n" + kHead + "Content-Length: 2\r\n\r\nok"
        << QByteArray("ok");
    QTest::newRow("no head at all") << QByteArray("<html></html>") << QByteArray();
    QTest::newRow("304") << QByteArray("HTTP/1.1 304 Not Modified\r\n\r\nxx") << QByteArray();
}

void AnswerFramingTest::bodyComesWithoutItsFraming() {
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, body);
    // Single bytes, pieces of 7 that fall across the marks, and a step longer than the answer,
    // which feeds it in one go.
    for (const qsizetype step : {qsizetype(1), qsizetype(7), answer.size() + 1}) {
        QByteArray received;
        AnswerFraming framing;
        // Appends, because one body may arrive over many calls.
        framing.setOnBody([&](QByteArrayView bytes) { received += bytes; });
        for (qsizetype at = 0; at < answer.size(); at += step)
            framing.feed(QByteArrayView(answer).sliced(at, qMin(step, answer.size() - at)));
        QCOMPARE(received, body);
        // The handler stays for the next answer.
        framing.reset();
        received.clear();
        // Several rows leave the object in the middle of an answer that runs to the close; after
        // reset() none of that may touch the new one.
        framing.feed(kHead + "Content-Length: 1\r\n\r\nz");
        QCOMPARE(received, QByteArray("z"));
    }
}

// Needs no display. The moc file is included below because a class with Q_OBJECT is declared in
// this source file.
QTEST_GUILESS_MAIN(AnswerFramingTest)
#include "test_answer_framing.moc"
