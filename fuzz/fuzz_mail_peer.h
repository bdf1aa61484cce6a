#pragma once

// The mail server's side of the error mail's fuzz targets, on the fake mail
// socket: the fuzzer's records played as bytes, replies cut into pieces, the
// peer closing or the connection failing, at arbitrary times; and what the
// client sent, read back for the comparison with what the standard says it
// must send.

#include <QList>
#include <QStringList>
#include <functional>
#include <utility>

#include "fuzz_input.h"
#include "shared/utf8_stream.h"
#include "support/main_form_fixture.h"

namespace korvex::fuzz {

// The fake client connects 20 ms after it is asked to; the mail timer ticks
// every 500 ms; the whole dialogue is bound to a minute from the connect.
constexpr qint64 kConnectedAt = 20;
constexpr qint64 kTickMs = 500;
constexpr qint64 kBoundMs = 60000;

// The alarm the mail carries, the window's error line before the mail, and
// the pane's lines that end a dialogue.
inline const QString kAlarm =
    QStringLiteral("Server Error : (1) 10061Connection is forcefully rejected");
inline const QString kWebError = QStringLiteral("(1) 10061Connection is forcefully rejected");
inline const QString kEndLine = QStringLiteral("メールの送信が終了しました(");
inline const QString kFailLine = QStringLiteral("メール送信に失敗しました(");
inline const QString kQuit = QStringLiteral("QUIT\r\n");
constexpr int kMessageLines = 11;  // the header, the body, the dot, an empty line

// What the fake connection's failure says, as the kernel's ECONNRESET does.
inline const QString kReset = QStringLiteral("Connection reset by peer");

struct Happening {
    enum Kind { Bytes, PeerClose, Failure } kind;
    qint64 at;
    QByteArray bytes;  // as the client received them
};

struct Sent {
    QString text;  // empty: the message's lines
    qint64 at;
};

// The text of a reply as one line of the window: a control character a blank.
inline QString shown(const QByteArray& text) {
    QString s = QString::fromUtf8(text);
    for (QChar& c : s) {
        if (c.category() == QChar::Other_Control) c = u' ';
    }
    return s;
}

// ---- RFC 5321, 4.2, read here on its own: a reply is whole at the line
// (ended by LF, a CR before it dropped) whose three-digit code is followed
// by a blank or the line's end; lines that are no reply lines say nothing.
// Every line's text of a reply kept.
struct Reply {
    QByteArray code;
    QList<QByteArray> texts;
};

// A reply line is at most 512 octets with its CR LF (4.5.3.1.5): the client
// keeps no more of a longer one.
constexpr qsizetype kMaxLine = 510;

class Replies {
public:
    void take(const QByteArray& bytes) {
        for (const char c : bytes) {
            if (c != '\n') {
                if (m_line.size() < kMaxLine) m_line += c;
                continue;
            }
            if (m_line.endsWith('\r')) m_line.chop(1);
            line(m_line);
            m_line.clear();
        }
    }
    // What was read and is no whole reply yet: dropped at the TLS handshake.
    void dropPartial() {
        m_line.clear();
        m_texts.clear();
    }
    QList<Reply> done;

private:
    static bool digit(char c) { return c >= '0' && c <= '9'; }
    void line(const QByteArray& l) {
        if (l.size() < 3 || !digit(l[0]) || !digit(l[1]) || !digit(l[2])) return;
        if (l.size() > 3 && l[3] != ' ' && l[3] != '-') return;
        m_texts << l.mid(4);
        if (l.size() > 3 && l[3] == '-') return;
        done.append({l.left(3), std::exchange(m_texts, {})});
    }
    QByteArray m_line;
    QList<QByteArray> m_texts;  // of the reply under way
};

// Records of one byte each, its top three bits the kind and the rest its
// argument: 0-3 a chunk of bytes (the next byte its length) after argument
// x 37 ms; 4 time goes on by argument x 100 ms; 5 the peer closes after
// argument x 10 ms; 6 the connection fails after argument x 10 ms; 7 a
// well-formed reply (made from the argument and what it reads of the
// input), cut where the next byte says into pieces 7 ms apart.
class MailPeer {
public:
    using Fixture = korvex::test::MainFormFixture;
    using Client = korvex::test::FakeTcpClient;
    using WellFormed = std::function<QByteArray(int argument, Reader& input)>;

    MailPeer(Fixture& f, qint64 tickMs) : m_f(f), m_socket(f.mailSocket), m_tickMs(tickMs) {
        Client& socket = m_socket;
        socket.onSend = [&socket](const QString& text) {
            check(socket.State() == korvex::SocketState::Connected,
                  "a command sent without a connection", text);
        };
    }

    void play(Reader& input, const WellFormed& wellFormed) {
        while (!input.atEnd()) {
            const quint8 record = input.byte();
            const int argument = record & 31;
            switch (record >> 5) {
                case 4:
                    m_f.loop.advance(argument * 100);
                    break;
                case 5:
                    whileConnecting(argument * 10, Happening::PeerClose);
                    break;
                case 6:
                    whileConnecting(argument * 10, Happening::Failure);
                    break;
                case 7: {
                    const QByteArray reply = wellFormed(argument, input);
                    Cuts cuts(input.byte());
                    qsizetype at = 0;
                    for (int piece = 0; at < reply.size(); ++piece) {
                        const qsizetype n = cuts.length(reply.size() - at);
                        deliver(argument * 37 + piece * 7, reply.mid(at, n));
                        at += n;
                    }
                    break;
                }
                default:
                    deliver(argument * 37, input.bytes(input.byte()));
                    break;
            }
        }
    }

    QList<Happening> happenings;

private:
    // Nothing comes at the moment of a tick, so that which came first is known.
    qint64 offTicks(qint64 after) const {
        qint64 at = m_f.loop.now() + after;
        if (at % m_tickMs == 0) ++at;
        return at;
    }
    // The mail server's bytes, decoded as the real client does; only over a
    // standing connection.
    void deliver(qint64 after, const QByteArray& bytes) {
        m_f.loop.schedule(offTicks(after), [this, bytes] {
            if (m_socket.State() != korvex::SocketState::Connected) return;
            const QString text = m_decoder.take(bytes);
            if (text.isEmpty()) return;
            happenings.append({Happening::Bytes, m_f.loop.now(), text.toUtf8()});
            m_socket.deliverAfter(0, text);
        });
    }
    // Only a connection under way or standing can fail; only a standing one
    // can be closed by the peer.
    void whileConnecting(qint64 after, Happening::Kind kind) {
        m_f.loop.schedule(offTicks(after), [this, kind] {
            const korvex::SocketState state = m_socket.State();
            if (state < korvex::SocketState::Resolving || state > korvex::SocketState::Connected)
                return;
            if (kind == Happening::PeerClose && state != korvex::SocketState::Connected) return;
            happenings.append({kind, m_f.loop.now(), {}});
            if (kind == Happening::PeerClose) {
                m_socket.peerCloseAfter(0);
            } else {
                m_socket.failAfter(0, Client::kConnectionReset, kReset);
            }
        });
    }

    Fixture& m_f;
    Client& m_socket;
    const qint64 m_tickMs;
    korvex::Utf8Stream m_decoder;
};

// What the client sent, the message's lines (after `dataCommand`) as one
// send: they must go at once, with the alarm as the body and the dot after.
inline QList<Sent> sentByClient(const korvex::test::FakeTcpClient& socket,
                                const QString& dataCommand, const QString& alarm,
                                int messageLines) {
    const QStringList& sent = socket.sent;
    QList<Sent> got;
    for (qsizetype i = 0; i < sent.size(); ++i) {
        if (i >= 1 && sent[i - 1] == dataCommand && i + messageLines <= sent.size()) {
            for (qsizetype j = i; j < i + messageLines; ++j)
                check(socket.sentAt[j] == socket.sentAt[i], "the message sent in parts");
            check(sent[i + 7] == alarm + QStringLiteral("\r\n"), "the body is not the alarm",
                  sent[i + 7]);
            check(sent[i + 9] == QStringLiteral(".\r\n"), "the data not ended", sent[i + 9]);
            got.append({QString(), socket.sentAt[i]});
            i += messageLines - 1;
            continue;
        }
        got.append({sent[i], socket.sentAt[i]});
    }
    return got;
}

inline void checkSentAsExpected(const QList<Sent>& got, const QList<Sent>& expected) {
    auto listed = [](const QList<Sent>& list) {
        QStringList shown;
        for (const Sent& s : list)
            shown << QStringLiteral("%1 %2").arg(s.at).arg(s.text.isEmpty() ? "message" : s.text);
        return shown.join(u'|');
    };
    bool same = got.size() == expected.size();
    for (qsizetype i = 0; same && i < got.size(); ++i)
        same = got[i].text == expected[i].text && got[i].at == expected[i].at;
    check(same, "sent otherwise than the replies say",
          listed(got) + QStringLiteral("\n expected ") + listed(expected));
}

}  // namespace korvex::fuzz
