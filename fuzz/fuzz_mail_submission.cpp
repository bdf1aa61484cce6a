// The error mail's submission (EHLO, STARTTLS or TLS from the first byte,
// AUTH PLAIN or LOGIN, then the mail) against a server whose bytes are
// arbitrary, or well-formed replies that offer any mix of extensions, cut
// anywhere and running over several lines, at arbitrary times, the peer
// closing or failing in between. Judged on its own by the standards: replies
// by RFC 5321 lines, the first after each send answering it by its first
// digit (4.2.1); what EHLO offers from the lines after its first (4.1.1.1),
// keywords in any case; STARTTLS only where offered, and nothing of the
// first EHLO's offer believed after it (RFC 3207, 4.2); a login only over
// TLS, with a mechanism offered, its lines as RFC 4954 and RFC 4616 encode
// them. From that, every send the client must make and when, and how it
// ends; the password never shown, never sent in clear.
//
// Input: a first byte of flags: 1 TLS from the first byte (else STARTTLS),
// 2 a login, 4 a socket that says it started TLS and holds no certificate.
// Then records of one byte each, its top three bits the kind and the rest
// its argument: 0-3 a chunk of bytes (the next byte its length) after
// argument x 37 ms; 4 time goes on by argument x 100 ms; 5 the peer closes
// after argument x 10 ms; 6 the connection fails after argument x 10 ms;
// 7 a well-formed reply: the argument picks its code (and, with 16, a last
// line of the code alone), the next byte the extensions its lines offer, the
// byte after that where it is cut into pieces 7 ms apart.

#include <optional>
#include <utility>

#include "alarm/error_mail.h"
#include "fuzz_mail_peer.h"
#include "support/main_form_fixture.h"

using namespace korvex::fuzz;

namespace {

using Fixture = korvex::test::MainFormFixture;
using Client = korvex::test::FakeTcpClient;

const QString kPassword = QStringLiteral("pw-secret");
const QString kEhlo = QStringLiteral("EHLO client.korvex.test\r\n");
const QString kMailFrom = QStringLiteral("MAIL FROM:<root>\r\n");
const QString kRcptTo = QStringLiteral("RCPT TO:<ops@example>\r\n");
const QString kData = QStringLiteral("DATA\r\n");

// RFC 4616's response for "ops" and the password, and AUTH LOGIN's lines,
// in base64 (RFC 4648), worked out here on their own.
QString base64(const QByteArray& bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QString out;
    for (qsizetype i = 0; i < bytes.size(); i += 3) {
        const quint32 n = quint32(quint8(bytes[i])) << 16 |
                          (i + 1 < bytes.size() ? quint32(quint8(bytes[i + 1])) << 8 : 0) |
                          (i + 2 < bytes.size() ? quint32(quint8(bytes[i + 2])) : 0);
        out += QChar::fromLatin1(alphabet[n >> 18 & 63]);
        out += QChar::fromLatin1(alphabet[n >> 12 & 63]);
        out += i + 1 < bytes.size() ? QChar::fromLatin1(alphabet[n >> 6 & 63]) : u'=';
        out += i + 2 < bytes.size() ? QChar::fromLatin1(alphabet[n & 63]) : u'=';
    }
    return out;
}
const QString kPlainLine =
    QStringLiteral("AUTH PLAIN ") + base64(QByteArray("\0ops\0", 5) + kPassword.toUtf8()) + "\r\n";
const QString kUserLine = base64("ops") + "\r\n";
const QString kPasswordLine = base64(kPassword.toUtf8()) + "\r\n";

// The replies of record kind 7.
const char* const kCodes[] = {"220", "250", "250", "235", "334", "354", "221", "421",
                              "454", "500", "502", "530", "535", "550", "554", "250"};
// The extension lines the next byte picks from, bit by bit.
const char* const kExtensions[] = {"STARTTLS",      "AUTH PLAIN LOGIN", "AUTH LOGIN", "auth=login",
                                   "AUTH CRAM-MD5", "starttls",         "AUTH plain", "STARTTLSX"};

QByteArray wellFormedReply(int argument, quint8 extensions) {
    const QByteArray code = kCodes[argument % 16];
    QList<QByteArray> lines = {"mail.example"};
    for (int bit = 0; bit < 8; ++bit) {
        if (extensions & (1 << bit)) lines << kExtensions[bit];
    }
    // The last line with its text, or one more of the code alone, as RFC
    // 5321 allows.
    const bool codeAlone = argument & 16;
    QByteArray reply;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size() && !codeAlone;
        reply += code + (last ? ' ' : '-') + lines[i] + "\r\n";
    }
    if (codeAlone) reply += code + "\r\n";
    return reply;
}

// What an EHLO reply offers (RFC 5321, 4.1.1.1; RFC 3207; RFC 4954), with
// the "AUTH=" lines of servers from before RFC 2554.
struct Offer {
    bool startTls = false;
    bool plain = false;
    bool login = false;
};

// A control character shows as a blank, so a tab divides words too.
QList<QByteArray> words(QByteArray text) {
    for (char& c : text) {
        if (quint8(c) < 32 || c == 127) c = ' ';
    }
    QList<QByteArray> list;
    for (const QByteArray& w : text.split(' ')) {
        if (!w.isEmpty()) list << w.toUpper();
    }
    return list;
}

Offer offerOf(const Reply& reply) {
    Offer offer;
    for (qsizetype i = 1; i < reply.texts.size(); ++i) {
        QList<QByteArray> w = words(reply.texts[i]);
        if (w.isEmpty()) continue;
        if (w[0].startsWith("AUTH=")) {
            w.insert(1, w[0].mid(5));
            w[0] = "AUTH";
        }
        if (w[0] == "STARTTLS") offer.startTls = true;
        if (w[0] != "AUTH") continue;
        offer.plain = offer.plain || w.mid(1).contains("PLAIN");
        offer.login = offer.login || w.mid(1).contains("LOGIN");
    }
    return offer;
}

struct Expected {
    QList<Sent> sent;
    QString errorLine;  // the window's error line at the end
    bool mailed = false;
    qsizetype tlsFrom = -1;  // the first send under TLS
};

enum class Step {
    Greeting,
    Ehlo,
    StartTls,
    TlsEhlo,
    AuthPlain,
    AuthLogin,
    AuthUser,
    AuthPassword,
    Mail,
    Rcpt,
    Data,
    Message,
    Done
};

// What the client must do: one step per 500 ms tick, taken at the first tick
// after the reply that answers the step before; a refusal (a reply of
// another first digit than the step waits for: 3 for the data and AUTH
// LOGIN's prompts) ends the dialogue at once with its line and QUIT; so does
// a want of what the settings ask (STARTTLS, a login, TLS that holds a
// certificate), with our own line; a failure of the connection without
// QUIT; at 60 s from the connect a dialogue not yet taken by the server ends
// with 10060; a mail the server has taken ends as sent.
Expected workedOut(const QList<Happening>& happenings, qint64 end, bool implicitTls, bool login,
                   bool noCertificate) {
    Expected e;
    e.errorLine = kWebError;
    enum class Line { Connecting, Connected, PeerClosed, Gone } line = Line::Connecting;
    Step step = Step::Greeting;
    std::optional<Reply> answer;  // the reply that said go on, until the tick
    bool replied = false;
    bool taken = false;
    bool over = false;
    Replies replies;
    if (implicitTls) e.tlsFrom = 0;
    auto send = [&](const QString& text, qint64 at) {
        e.sent.append({text, at});
        replied = false;
        answer.reset();
    };
    auto refuse = [&](qint64 at, const QString& errorLine) {
        if (line == Line::Connected) send(kQuit, at);
        e.errorLine = errorLine;
        over = true;
    };
    auto afterTls = [&](const Offer& offer, qint64 t) {
        if (!login) {
            step = Step::Mail;
            return send(kMailFrom, t);
        }
        if (noCertificate)
            return refuse(t, QStringLiteral("(2) 12202Login over plain text refused"));
        if (offer.plain) {
            step = Step::AuthPlain;
            return send(kPlainLine, t);
        }
        if (offer.login) {
            step = Step::AuthLogin;
            return send(QStringLiteral("AUTH LOGIN\r\n"), t);
        }
        refuse(t, QStringLiteral("(2) 12203Mail server offers no login (AUTH PLAIN or LOGIN)"));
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
        if (!(standing || (line == Line::PeerClosed && step == Step::Message)) || !answer) return;
        const Reply reply = *std::exchange(answer, std::nullopt);
        switch (step) {
            case Step::Greeting:
                step = Step::Ehlo;
                send(kEhlo, t);
                break;
            case Step::Ehlo:
                if (implicitTls) {
                    afterTls(offerOf(reply), t);
                } else if (!offerOf(reply).startTls) {
                    refuse(t, QStringLiteral("(2) 12201Mail server does not offer STARTTLS"));
                } else {
                    step = Step::StartTls;
                    send(QStringLiteral("STARTTLS\r\n"), t);
                }
                break;
            case Step::StartTls:
                replies.dropPartial();
                e.tlsFrom = e.sent.size();
                step = Step::TlsEhlo;
                send(kEhlo, t);
                break;
            case Step::TlsEhlo:
                afterTls(offerOf(reply), t);
                break;
            case Step::AuthLogin:
                step = Step::AuthUser;
                send(kUserLine, t);
                break;
            case Step::AuthUser:
                step = Step::AuthPassword;
                send(kPasswordLine, t);
                break;
            case Step::AuthPlain:
            case Step::AuthPassword:
                step = Step::Mail;
                send(kMailFrom, t);
                break;
            case Step::Mail:
                step = Step::Rcpt;
                send(kRcptTo, t);
                break;
            case Step::Rcpt:
                step = Step::Data;
                send(kData, t);
                break;
            case Step::Data:
                step = Step::Message;
                send(QString(), t);
                break;
            case Step::Message:
                step = Step::Done;
                if (standing) send(kQuit, t);
                e.mailed = true;
                over = true;
                break;
            case Step::Done:
                break;
        }
    };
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
                    if (replied || step == Step::Done) continue;
                    replied = true;
                    const Reply& r = replies.done[i];
                    const bool goesOn =
                        step == Step::Data || step == Step::AuthLogin || step == Step::AuthUser;
                    if (r.code[0] != (goesOn ? '3' : '2')) {
                        const QString text = shown(r.texts.first());
                        refuse(h.at, QStringLiteral("(2) ") + QString::fromLatin1(r.code) +
                                         (text.isEmpty() ? QString() : u' ' + text));
                        break;
                    }
                    answer = r;
                    taken = taken || step == Step::Message;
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
    const quint8 flags = input.byte();
    const bool implicitTls = flags & 1;
    const bool login = flags & 2;
    const bool noCertificate = flags & 4;

    Fixture f;
    Client& socket = f.mailSocket;
    socket.tlsIgnored = noCertificate;
    f.putMailSettings();  // mail.example:25, root -> ops@example
    f.registry.put(Fixture::settingsKey(), "smtp security", implicitTls ? "tls" : "starttls");
    if (login) {
        f.registry.put(Fixture::settingsKey(), "smtp user", "ops");
        f.secrets.secrets.insert(korvex::SecretStore::kSmtpPasswordKey, kPassword);
    }
    f.ErrMsgWin.setCaption(kWebError);

    MailPeer peer(f, kTickMs);

    f.form->mail().sendErrorMail(kAlarm);
    check(socket.connectCount == 1, "the mail connection was not asked for");
    check(socket.connectTls.size() == 1 && socket.connectTls[0].enabled == implicitTls,
          "TLS from the first byte not as set");
    peer.play(input, [](int argument, Reader& in) { return wellFormedReply(argument, in.byte()); });
    // Past the dialogue's bound: every dialogue has ended by then.
    f.loop.advance(std::max<qint64>(20 * kTickMs, kBoundMs + kTickMs - f.loop.now()));

    const Expected e = workedOut(peer.happenings, f.loop.now(), implicitTls, login, noCertificate);
    checkSentAsExpected(sentByClient(socket, kData, kAlarm, kMessageLines), e.sent);
    // TLS where the standard puts it: from the first byte, or right after
    // the server's yes to STARTTLS; the login never before it.
    const qsizetype clear = socket.sentInClear().size();
    check(e.tlsFrom < 0 ? clear == socket.sent.size() : clear == e.tlsFrom,
          "TLS started elsewhere than the dialogue says", QString::number(clear));
    for (const QString& line : socket.sentInClear()) {
        check(
            !line.startsWith(QStringLiteral("AUTH")) && line != kUserLine && line != kPasswordLine,
            "a login sent in clear", line);
    }
    check(f.ErrMsgWin.caption() == e.errorLine, "the error line is not the dialogue's end",
          f.ErrMsgWin.caption() + QStringLiteral("\n expected ") + e.errorLine);
    const QString everything =
        f.monitorWin.text() + f.ErrMsgWin.caption() + f.eventLog.events().join(u'\n');
    check(!everything.contains(kPassword) && !everything.contains(kPasswordLine.trimmed()) &&
              !everything.contains(kPlainLine.mid(11).trimmed()),
          "the password shown", everything);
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
