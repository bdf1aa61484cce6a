// The SMTP dialogue of the error mail, its server's replies arbitrary
// chunks at arbitrary times, the peer closing or failing in between; and
// the reply-code reading of every chunk on its own.
//
// Input: records of one byte each, its top three bits the kind and the rest
// its argument: 0-3 a chunk of bytes (the next byte its length) after
// argument x 37 ms; 4 time goes on by argument x 100 ms; 5 the peer closes
// after argument x 10 ms; 6 the connection fails after argument x 10 ms;
// 7 one of a few well-formed replies.

#include "alarm/error_mail.h"
#include "alarm/smtp_reply.h"
#include "fuzz_input.h"
#include "shared/utf8_stream.h"
#include "support/main_form_fixture.h"

using namespace korvex::fuzz;

namespace {

// ---- The dialogue on the fakes, as the main window runs it.
using Fixture = korvex::test::MainFormFixture;
using Client = korvex::test::FakeTcpClient;
korvex::ErrorMail& mailOf(Fixture& f) {
    return f.form->mail();
}
// The code the mailer reads from a chunk, none as "none".
QString codeRead(const QString& chunk) {
    return korvex::replyCodeOf(chunk).value_or(QStringLiteral("none"));
}
void startMail(Fixture& f, const QString& alarm) {
    mailOf(f).sendErrorMail(alarm);
}
Client& mailSocket(Fixture& f) {
    return f.mailSocket;
}
korvex::Timer& mailTimer(Fixture& f) {
    return f.mailTimer;
}
void putMailSettings(Fixture& f) {
    f.putMailSettings();
}  // mail.example:25, root -> ops@example
// ----

const QString kAlarm = QStringLiteral("Server Error : (1) 10061Connection is forcefully rejected");
constexpr qint64 kTickMs = 500;
// The commands of the steps, in order; the message lines come between DATA
// and QUIT.
const QStringList kCommands = {
    QStringLiteral("HELO mail.example\r\n"), QStringLiteral("MAIL FROM:<root>\r\n"),
    QStringLiteral("RCPT TO:<ops@example>\r\n"), QStringLiteral("DATA\r\n")};
constexpr int kMessageLines = 11;
const QString kQuit = QStringLiteral("QUIT\r\n");
// The code each step waits for before its command: HELO after 220, ...
const QStringList kAwaited = {QStringLiteral("220"), QStringLiteral("250"), QStringLiteral("250"),
                              QStringLiteral("250"), QStringLiteral("354"), QStringLiteral("250")};
const char* const kReplies[] = {"220 mail.example ESMTP\r\n", "250 ok\r\n",
                                "354 End data with <CR><LF>.<CR><LF>\r\n", "221 Bye\r\n",
                                "250-mail.example\r\n250 HELP\r\n"};

// The code a reply chunk carries: what stands before its first blank, when
// that is two characters or more.
std::optional<QString> codeOf(const QString& chunk) {
    const qsizetype blank = chunk.indexOf(u' ');
    if (blank < 2) return std::nullopt;
    return chunk.left(blank);
}

struct Arrival {
    qint64 at;
    QString text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader input(data, size);
    Fixture f;
    Client& socket = mailSocket(f);
    putMailSettings(f);

    QList<Arrival> arrivals;
    socket.onSend = [&socket](const QString& text) {
        check(socket.State() == korvex::SocketState::Connected,
              "a command sent without a connection", text);
    };
    // The mail server's replies, decoded as the real client does.
    korvex::Utf8Stream decoder;
    auto deliver = [&](qint64 after, const QByteArray& bytes) {
        qint64 at = f.loop.now() + after;
        // A tick and a reply never come at the same moment, so that which
        // came first is known.
        if (at % kTickMs == 0) ++at;
        f.loop.schedule(at, [&, bytes] {
            // Bytes come only over a standing connection.
            if (socket.State() != korvex::SocketState::Connected) return;
            QString text;
            text += decoder.take(bytes);
            if (text.isEmpty()) return;
            arrivals.append({f.loop.now(), text});
            socket.deliverAfter(0, text);
        });
    };

    // Only a connection under way or standing can close or fail.
    auto whileConnecting = [&](qint64 after, std::function<void()> fn) {
        f.loop.scheduleAfter(after, [&socket, fn = std::move(fn)] {
            const korvex::SocketState state = socket.State();
            if (state >= korvex::SocketState::Resolving && state <= korvex::SocketState::Connected)
                fn();
        });
    };

    startMail(f, kAlarm);
    check(socket.connectCount == 1, "the mail connection was not asked for");
    while (!input.atEnd()) {
        const quint8 record = input.byte();
        const int argument = record & 31;
        switch (record >> 5) {
            case 4:
                f.loop.advance(argument * 100);
                break;
            case 5:
                whileConnecting(argument * 10, [&socket] { socket.peerCloseAfter(0); });
                break;
            case 6:
                whileConnecting(argument * 10, [&socket] {
                    socket.failAfter(0, Client::kConnectionReset,
                                     QStringLiteral("Connection reset by peer"));
                });
                break;
            case 7:
                deliver(argument * 37, kReplies[argument % std::size(kReplies)]);
                break;
            default:
                deliver(argument * 37, input.bytes(input.byte()));
                break;
        }
    }
    f.loop.advance(20 * kTickMs);

    // Each chunk's code, read on its own.
    for (const Arrival& arrival : arrivals) {
        check(codeRead(arrival.text) == codeOf(arrival.text).value_or(QStringLiteral("none")),
              "a reply code read otherwise", arrival.text);
    }

    // What was sent: the steps' commands in order, the message whole.
    const QStringList& sent = socket.sent;
    QList<qint64> stepTimes;
    for (qsizetype i = 0; i < sent.size(); ++i) {
        if (i < kCommands.size()) {
            check(sent[i] == kCommands[i], "a step's command out of order", sent[i]);
            stepTimes << socket.sentAt[i];
        } else if (i == kCommands.size() + kMessageLines) {
            check(sent[i] == kQuit, "no QUIT after the message", sent[i]);
            stepTimes << socket.sentAt[i];
        } else {
            check(i < kCommands.size() + kMessageLines, "something sent after QUIT", sent[i]);
            check(socket.sentAt[i] == socket.sentAt[kCommands.size()], "the message sent in parts");
            if (i == kCommands.size()) stepTimes << socket.sentAt[i];
        }
    }
    check(sent.size() <= kCommands.size() || sent.size() >= kCommands.size() + kMessageLines,
          "the message cut short");

    // One step per tick, each after the code it waits for: the last code
    // that came since the step before (for the end of the data, any 250).
    qint64 since = 0;
    for (qsizetype step = 0; step < stepTimes.size(); ++step) {
        const qint64 at = stepTimes[step];
        check(at % kTickMs == 0 && at > since, "a step taken but at a tick of its own");
        std::optional<QString> last;
        bool any250 = false;
        for (const Arrival& arrival : arrivals) {
            if (arrival.at <= since || arrival.at > at) continue;
            if (const auto code = codeOf(arrival.text)) {
                last = code;
                any250 = any250 || *code == QStringLiteral("250");
            }
        }
        const bool answered = step == 5 ? any250 : last == kAwaited[step];
        check(answered, "a step taken without the code it waits for",
              QStringLiteral("step %1, last code %2").arg(step).arg(last.value_or("none")));
        since = at;
    }

    // A dialogue still connected whose awaited code came a tick ago or more
    // has gone on.
    const qsizetype step = stepTimes.size();
    if (socket.State() == korvex::SocketState::Connected && step < kAwaited.size()) {
        std::optional<QString> last;
        qint64 lastAt = 0;
        bool any250 = false;
        for (const Arrival& arrival : arrivals) {
            if (arrival.at <= since) continue;
            if (const auto code = codeOf(arrival.text)) {
                last = code;
                lastAt = arrival.at;
                any250 = any250 || *code == QStringLiteral("250");
            }
        }
        const bool answered = step == 5 ? any250 : last == kAwaited[step];
        check(!answered || f.loop.now() - lastAt < kTickMs || mailTimer(f).interval() == 0,
              "the dialogue stalls although its code came", QStringLiteral("step %1").arg(step));
    }
    if (!sent.isEmpty() && sent.last() == kQuit) {
        check(socket.State() == korvex::SocketState::Closed, "the socket still open after QUIT");
        check(mailTimer(f).interval() == 0, "the mail timer still running after QUIT");
    }
    return 0;
}
