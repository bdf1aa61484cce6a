#include "check/check.h"

#include <QUrl>

#include "shared/host_text.h"
#include "shared/line_end.h"
#include "shared/numbers.h"

namespace korvex {

namespace {

// The path as the request line carries it. A control character would end
// the line (CR, LF: a pasted path could add headers or a second request) or
// confuse the server's reading of it, so each goes out percent-encoded; the
// rest of the path goes out as typed.
QString requestTarget(const QString& path) {
    QString target;
    target.reserve(path.size());
    for (const QChar c : path) {
        if (c.category() != QChar::Other_Control) {
            target += c;
            continue;
        }
        for (const char byte : QString(c).toUtf8())
            target += u'%' + QString::number(uchar(byte), 16).rightJustified(2, u'0').toUpper();
    }
    return target;
}

// A name for the Host line: its ASCII form, and nothing that could end the
// line or the field (a name from an engine's configuration reaches here
// unchecked).
QString hostName(const QString& name) {
    QString host = name.startsWith(u'[') ? name : QString::fromLatin1(QUrl::toAce(name));
    if (host.isEmpty()) host = name;
    QString plain;
    plain.reserve(host.size());
    for (const QChar c : host)
        if (c.unicode() > 0x20 && c.unicode() != 0x7F && c.category() != QChar::Other_Control)
            plain += c;
    return plain;
}

// The reason phrase as the error line shows it: as text, one line, short.
QString reasonText(const QByteArray& reason) {
    constexpr qsizetype kMostCharacters = 128;
    QString text;
    for (const QChar c : QString::fromUtf8(reason)) {
        if (text.size() >= kMostCharacters) break;
        text += c.category() == QChar::Other_Control ? QChar(u' ') : c;
    }
    return text.trimmed();
}

}  // namespace

Check::Check(TcpClient& socket, const Clock& clock, QString version)
    : m_socket(socket), m_clock(clock), m_version(std::move(version)) {
    m_socket.setOnStateChanged([this] { socketStateChanged(); });
    m_socket.setOnDataArrival([this](int) { takeArrival(); });
    m_socket.setOnError([this](int number, const QString& description) {
        if (!m_running) return;
        // A server that closes with some of the request unread (it read only
        // its first segment) ends in a reset, not a close; after an answer
        // whole by its own framing that is the server's close all the same.
        if (number == TcpClient::kConnectionReset && m_framing.complete()) {
            answered();
            return;
        }
        // A certificate that failed its checks still came.
        if (m_target.tls && m_certificate.isNull()) m_certificate = m_socket.peerCertificate();
        fail(number, description);
    });
}

QByteArray Check::request(const QString& path, const QString& version, const QString& hostLine) {
    QString request = QStringLiteral("GET ") + requestTarget(path) + QStringLiteral(" HTTP/1.0") +
                      kCrLf + QStringLiteral("User-Agent: Korvex Checker/") + version + kCrLf;
    if (!hostLine.isEmpty()) request += QStringLiteral("Host: ") + hostLine + kCrLf;
    return (request + kCrLf).toUtf8();
}

QString Check::hostLine(const Target& target, const Rules& rules) {
    // A TLS server picks its site by SNI and Host; so does one that the
    // address alone does not name. A plain check keeps the original's bytes
    // unless told otherwise.
    if (!target.tls && !rules.plainHostLine && target.serverName.isEmpty()) return QString();
    const QString name = target.serverName.isEmpty() ? target.host : target.serverName;
    QString line = bracketedHost(hostName(name.trimmed()));
    if (target.port != (target.tls ? 443 : 80)) line += u':' + QString::number(target.port);
    return line;
}

void Check::start(const Target& target) {
    start(target, Rules());
}

void Check::start(const Target& target, const Rules& rules) {
    if (m_socket.State() != SocketState::Closed) m_socket.Close();
    m_target = target;
    m_rules = rules;
    m_secured = false;
    m_certificate = PeerCertificate();
    m_requestSent = false;
    m_requestSentAtMs = -1;
    m_socketEndedAtMs = -1;
    m_bytes = 0;
    m_framing.reset();
    m_running = true;
    m_connectedAtMs = m_clock.monotonicMs();
    m_socket.setRemotePort(target.port);
    m_socket.setRemoteHost(target.host);
    m_socket.setAddressFamily(target.family);
    m_socket.setTls({.enabled = target.tls,
                     .serverName = target.tlsName.isEmpty() ? target.serverName : target.tlsName});
    m_socket.Connect();
}

SocketState Check::poll(bool autoSend) {
    const SocketState state = m_socket.State();
    switch (state) {
        case SocketState::Closed:
        case SocketState::Pending:
        case SocketState::Resolving:
        case SocketState::Resolved:
        case SocketState::Connecting:
            break;
        case SocketState::Connected:
            if (m_running) takeConnection();
            if (autoSend && !m_requestSent) {
                // In one send: a server that reads once reads all of it.
                m_socket.SendData(request(target().path, m_version, hostLine(m_target, m_rules)));
                m_requestSent = true;
            }
            // An answer whole by its own framing is the server's answer,
            // whether or not the server goes on to close: one that holds the
            // connection after it would else be taken for a hung server.
            if (autoSend && m_running && m_requestSent && m_framing.complete()) answered();
            break;
        case SocketState::PeerClosing:
            if (m_running) serverClosed(autoSend);
            break;
        default:
            if (m_running) end(outcomeNow(End::SocketState));
            break;
    }
    if (m_running) boundTheAnswer(autoSend);
    return state;
}

bool Check::sendLine(const QByteArray& bytes) {
    if (m_socket.State() != SocketState::Connected) return false;
    m_socket.SendData(bytes);
    return true;
}

std::optional<Check::Outcome> Check::stop() {
    std::optional<Outcome> outcome;
    if (m_running) {
        m_running = false;
        outcome = outcomeNow(End::Stopped);
    }
    if (m_socket.State() != SocketState::Closed) m_socket.Close();
    return outcome;
}

void Check::fail(int number, const QString& description) {
    if (!m_running) return;
    Outcome outcome = outcomeNow(End::Failed);
    outcome.errorNumber = number;
    outcome.description = description;
    end(outcome);
}

void Check::serverClosed(bool autoSend) {
    // No answer is no sign of a working server, whether the request went
    // out or the server closed before it could. The operator's own session
    // (nothing sent by the program) is theirs to judge.
    if (autoSend && m_bytes == 0) {
        fail(kClosedWithoutAnswer,
             QStringLiteral("Server closed the connection without an answer"));
        return;
    }
    answered();
}

void Check::takeConnection() {
    // Once per check, as soon as it is seen: by the socket's event, or by the
    // poll of a client that raises none.
    const SocketState state = m_socket.State();
    if (!m_target.tls || m_secured ||
        (state != SocketState::Connected && state != SocketState::PeerClosing))
        return;
    m_secured = true;
    m_certificate = m_socket.peerCertificate();
    if (m_onSecured) m_onSecured(m_certificate);
}

void Check::answered() {
    Outcome outcome = outcomeNow(End::Closed);
    // The operator's own session (nothing sent by the program) is theirs to
    // judge, as its close without an answer is.
    if (m_requestSent && m_rules.judgeStatus) {
        const int code = m_framing.statusCode();
        if (code < 100 || code > 599) {
            outcome.end = End::Failed;
            outcome.judged = true;
            outcome.errorNumber = kNoStatusLine;
            outcome.description = QStringLiteral("Server's answer is not HTTP: no status line");
        } else if (code >= 500 || (m_rules.judge4xx3xx && code >= 300)) {
            // As the mail's refusals show theirs: the code, a blank, the text.
            const QString reason = reasonText(m_framing.reasonPhrase());
            outcome.end = End::Failed;
            outcome.judged = true;
            outcome.errorNumber = code;
            outcome.description = reason.isEmpty() ? QString() : u' ' + reason;
        }
    }
    end(outcome);
}

void Check::boundTheAnswer(bool autoSend) {
    if (!m_requestSent) return;
    // Taken in the look that sent the request.
    if (m_requestSentAtMs < 0) m_requestSentAtMs = m_clock.monotonicMs();
    // A server that takes the request and never finishes its answer would
    // else hold the check, and hide its failure, for as long as it likes.
    // The operator's own session (AutoSend unticked) waits as they do.
    if (!autoSend || m_framing.complete()) return;
    if (m_clock.monotonicMs() - m_requestSentAtMs < kAnswerBoundMs) return;
    fail(TcpClient::kTimedOut, QStringLiteral("No complete answer within 60 s"));
}

void Check::socketStateChanged() {
    if (m_running) takeConnection();
    // The check's time runs from its connect to the socket's own end, as the
    // socket tells it, not to the poll that sees it up to half a second on.
    const SocketState state = m_socket.State();
    if (m_running && !goesOn(state) && m_socketEndedAtMs < 0)
        m_socketEndedAtMs = m_clock.monotonicMs();
    if (m_onStateChanged) m_onStateChanged();
}

qint64 Check::elapsedMs() const {
    const qint64 end = m_socketEndedAtMs >= 0 ? m_socketEndedAtMs : m_clock.monotonicMs();
    return end - m_connectedAtMs;
}

void Check::takeArrival() {
    const QByteArray bytes = m_socket.GetData();
    m_bytes += bytes.size();
    m_framing.feed(bytes);
    if (m_onData) m_onData(bytes);
}

Check::Outcome Check::outcomeNow(End end) const {
    Outcome outcome;
    outcome.end = end;
    outcome.lastState = m_socket.State();
    outcome.bytes = m_bytes;
    outcome.elapsedMs = elapsedMs();
    if (m_bytes > 0) {
        outcome.statusLine = m_framing.statusLine();
        outcome.statusCode = m_framing.statusCode();
        if (outcome.statusCode > 0) {
            const QString reason = reasonText(m_framing.reasonPhrase());
            outcome.status = QString::number(outcome.statusCode) +
                             (reason.isEmpty() ? QString() : u' ' + reason);
        }
    }
    outcome.certificate = m_certificate;
    return outcome;
}

void Check::end(Outcome outcome) {
    m_running = false;
    if (m_onEnd) m_onEnd(outcome);
}

QString checkErrorLine(int number, const QString& description) {
    return QStringLiteral("(1) ") + QString::number(qint16(number)) + description;
}

std::optional<Check::Target> checkTarget(const QString& host, const QString& portText,
                                         const QString& path, QString* refusal) {
    if (host.isEmpty() || portText.isEmpty()) {
        *refusal = QStringLiteral("ホスト名とポート番号の入力は必須です");
        return std::nullopt;
    }
    const int port = portFromText(portText);
    if (port == 0) {
        *refusal = QStringLiteral("ポート番号は 1 から 65535 までの数字で入力してください");
        return std::nullopt;
    }
    // A pasted name often brings a blank along; no name has one.
    return Check::Target{.host = host.trimmed(), .port = port, .path = path};
}

}  // namespace korvex
