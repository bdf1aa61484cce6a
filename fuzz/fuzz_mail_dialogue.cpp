// The SMTP dialogue of the error mail against a server whose bytes are
// arbitrary, or well-formed replies cut anywhere and running over several
// lines, at arbitrary times, the peer closing or failing in between. The
// dialogue is judged by RFC 5321: a reply is whole at the line (ended by
// LF, a CR before it dropped) whose three-digit code is followed by a blank
// or the line's end; lines that are no reply lines say nothing; the first
// reply after what the client last sent answers it, its first digit saying
// how (4.2.1). From that, what the client must have sent and when is worked
// out here on its own and compared with what it sent.
//
// Input: records of one byte each, its top three bits the kind and the rest
// its argument: 0-3 a chunk of bytes (the next byte its length) after
// argument x 37 ms; 4 time goes on by argument x 100 ms; 5 the peer closes
// after argument x 10 ms; 6 the connection fails after argument x 10 ms;
// 7 a well-formed reply (the argument picks its code and how many lines it
// has), cut where the next byte says into pieces 7 ms apart.

#include "alarm/error_mail.h"
#include "fuzz_mail_peer.h"
#include "support/main_form_fixture.h"

using namespace korvex::fuzz;

namespace {

using Fixture = korvex::test::MainFormFixture;
using Client = korvex::test::FakeTcpClient;

const QStringList kCommands = {
    QStringLiteral("HELO mail.example\r\n"), QStringLiteral("MAIL FROM:<root>\r\n"),
    QStringLiteral("RCPT TO:<ops@example>\r\n"), QStringLiteral("DATA\r\n")};

// The replies of record kind 7: a code and its text.
const char* const kCodes[] = {"220", "250", "251", "354", "221", "421", "450",
                              "500", "504", "530", "550", "554", "250", "354"};

QByteArray wellFormedReply(int argument) {
    const int kinds = int(std::size(kCodes));
    const QByteArray code = kCodes[argument % kinds];
    const int lines = 1 + (argument / kinds) % 3;
    QByteArray reply;
    for (int i = 1; i < lines; ++i) reply += code + "-line " + QByteArray::number(i) + "\r\n";
    // The last line with its text, or the code alone as RFC 5321 allows.
    reply += argument & 1 ? code + "\r\n" : code + " last words\r\n";
    return reply;
}

struct Expected {
    QList<Sent> sent;
    QString errorLine;  // the window's error line at the end
    bool mailed = false;
};

// What the client must do, from the standard and the dialogue's own rules:
// one step per 500 ms tick, taken at the first tick after the reply that
// answers the step before; a refusal (a reply of another first digit than
// the step waits for) ends the dialogue at once with its line and QUIT; so
// does a failure of the connection, without QUIT; at 60 s from the connect a
// dialogue not yet taken by the server ends with 10060; a mail the server
// has taken ends as sent.
Expected workedOut(const QList<Happening>& happenings, qint64 end) {
    Expected e;
    e.errorLine = kWebError;
    enum class Line { Connecting, Connected, PeerClosed, Gone } line = Line::Connecting;
    int step = 0;           // 0 the greeting, 1 HELO, 2 MAIL, 3 RCPT, 4 DATA, 5 the message, 6 done
    bool replied = false;   // a reply came since the last send
    bool answered = false;  // and it said go on
    bool taken = false;     // the server has the mail
    bool over = false;
    auto send = [&](const QString& text, qint64 at) {
        e.sent.append({text, at});
        replied = answered = false;
    };
    auto tick = [&](qint64 t) {
        if (line == Line::Connecting && t >= kConnectedAt) line = Line::Connected;
        if (line == Line::Gone) {
            over = true;
            return;
        }
        if (!taken && t >= kBoundMs) {
            if (line == Line::Connected) send(kQuit, t);
            e.errorLine = QStringLiteral("(2) 10060Mail server did not finish the dialogue");
            over = true;
            return;
        }
        const bool standing = line == Line::Connected;
        if (!(standing || (line == Line::PeerClosed && step == 5)) || !answered) return;
        answered = false;
        ++step;
        if (step <= 4) send(kCommands[step - 1], t);
        if (step == 5) send(QString(), t);
        if (step == 6) {
            if (standing) send(kQuit, t);
            e.mailed = true;
            over = true;
        }
    };
    Replies replies;
    qint64 ticked = 0;
    for (const Happening& h : happenings) {
        for (qint64 t = ticked + kTickMs; t < h.at && !over; t += kTickMs) tick(ticked = t);
        if (over) break;
        if (h.at >= kConnectedAt && line == Line::Connecting) line = Line::Connected;
        switch (h.kind) {
            case Happening::PeerClose:
                line = Line::PeerClosed;
                break;
            case Happening::Failure:
                line = Line::Gone;
                if (taken) {
                    e.mailed = true;
                } else {
                    e.errorLine = QStringLiteral("(2) 10054") + kReset;
                }
                over = true;
                break;
            case Happening::Bytes: {
                const qsizetype before = replies.done.size();
                replies.take(h.bytes);
                for (qsizetype i = before; i < replies.done.size() && !over; ++i) {
                    if (replied || step == 6) continue;
                    replied = true;
                    const Reply& r = replies.done[i];
                    if (r.code[0] != (step == 4 ? '3' : '2')) {
                        if (line == Line::Connected) send(kQuit, h.at);
                        const QString text = shown(r.texts.first());
                        e.errorLine = QStringLiteral("(2) ") + QString::fromLatin1(r.code) +
                                      (text.isEmpty() ? QString() : u' ' + text);
                        over = true;
                        break;
                    }
                    answered = true;
                    taken = taken || step == 5;
                }
                break;
            }
        }
        if (over) break;
    }
    for (qint64 t = ticked + kTickMs; t <= end && !over; t += kTickMs) tick(t);
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader input(data, size);
    Fixture f;
    Client& socket = f.mailSocket;
    f.putMailSettings();  // mail.example:25, root -> ops@example
    f.ErrMsgWin.setCaption(kWebError);

    MailPeer peer(f, kTickMs);

    f.form->mail().sendErrorMail(kAlarm);
    check(socket.connectCount == 1, "the mail connection was not asked for");
    peer.play(input, [](int argument, Reader&) { return wellFormedReply(argument); });
    // Past the dialogue's bound: every dialogue has ended by then.
    f.loop.advance(std::max<qint64>(20 * kTickMs, kBoundMs + kTickMs - f.loop.now()));

    const Expected e = workedOut(peer.happenings, f.loop.now());
    checkSentAsExpected(sentByClient(socket, kCommands[3], kAlarm, kMessageLines), e.sent);
    check(f.ErrMsgWin.caption() == e.errorLine, "the error line is not the dialogue's end",
          f.ErrMsgWin.caption() + QStringLiteral("\n expected ") + e.errorLine);
    check(!f.ErrMsgWin.caption().contains(u'\r') && !f.ErrMsgWin.caption().contains(u'\n'),
          "the error line runs over lines");
    // Every dialogue ends, and the window says how.
    check(socket.State() == korvex::SocketState::Closed, "the socket still open at the end");
    check(f.mailTimer.interval() == 0, "the mail timer still running at the end");
    const QStringList lines = f.monitorLines();
    const QString last = lines.isEmpty() ? QString() : lines.last();
    check(last.startsWith(e.mailed ? kEndLine : kFailLine),
          "the pane's last line is not the dialogue's end", last);
    return 0;
}
