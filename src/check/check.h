#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "check/answer_framing.h"
#include "platform/services.h"
#include "platform/tcp_client.h"

namespace korvex {

// One check of the watched server: one connection on the check socket,
// plain or TLS, carrying at most one HTTP/1.0 request, and the answer's
// bytes as they come, judged by its status line when the rules ask for it.
// The window drives it from its half-second state poll, korvex-check at
// every change of the socket's state; each shows what it reports in its own
// way.
class Check {
public:
    struct Target {
        QString host;  // the name or address connected to
        int port = 0;
        QString path;
        // HTTPS: TLS from the first byte, SNI sent, the certificate checked.
        bool tls = false;
        // The server's name where the host is only its address (korvex-check's
        // -H beside -I): sent as SNI and in the Host line, and the name the
        // certificate must have. Empty: the host's own.
        QString serverName;
        // SNI and the certificate's name alone, over serverName (--sni=NAME).
        QString tlsName;
        AddressFamily family = AddressFamily::Any;
    };

    // How the check asks and judges. The defaults are the original
    // program's: no Host line on a plain check, the answer not judged.
    struct Rules {
        // An answer of 5xx, or one without a status line, fails the check.
        bool judgeStatus = false;
        // With judgeStatus, 3xx and 4xx fail it too.
        bool judge4xx3xx = false;
        // A plain check sends the Host line too, as a TLS check always does.
        bool plainHostLine = false;
    };

    enum class End {
        Closed,       // the server answered and closed its side (or reset it
                      // after an answer whole by its framing)
        Failed,       // the connection failed, or a bound of the check ran out
        Stopped,      // its user ended it: the operator, the next check, program end
        SocketState,  // the socket showed a state no check goes on in
    };
    struct Outcome {
        End end = End::Stopped;
        // Failed: the socket's error number and its description; for an
        // answer the rules failed, its status code and " " + its reason
        // phrase, so that the error line reads "(1) 503 Service Unavailable".
        int errorNumber = 0;
        QString description;
        // Failed by the rules: the server answered and closed its side.
        bool judged = false;
        SocketState lastState = SocketState::Closed;
        qint64 bytes = 0;      // received from the server
        qint64 elapsedMs = 0;  // from the connect to the end
        // The answer's status line as it came (empty before a byte of it),
        // and its code, 0 when it is none.
        QByteArray statusLine;
        int statusCode = 0;
        // The code and its reason phrase as one line of text to show:
        // "404 Not Found"; empty without a code.
        QString status;
        // A TLS check's: the server's certificate once the handshake had it.
        PeerCertificate certificate;
    };

    // A server that closes without a byte of an answer: Winsock's
    // WSAEDISCON, the peer's orderly shutdown where data was expected.
    static constexpr int kClosedWithoutAnswer = 10101;
    // An answer without a status line (no HTTP at all: a page without its
    // head, a TLS alert): WinINet's ERROR_HTTP_INVALID_SERVER_RESPONSE, as
    // the TLS failures are WinINet's numbers.
    static constexpr int kNoStatusLine = 12152;
    // How long the answer to the program's own request may take to be whole.
    static constexpr qint64 kAnswerBoundMs = 60000;

    using DataHandler = std::function<void(const QByteArray& bytes)>;
    using BodyHandler = std::function<void(QByteArrayView bytes)>;
    using EndHandler = std::function<void(const Outcome& outcome)>;
    using StateChangedHandler = std::function<void()>;
    using SecuredHandler = std::function<void(const PeerCertificate& certificate)>;

    Check(TcpClient& socket, const Clock& clock, QString version);
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;

    // Connects to `target`. A connection the socket still holds is closed
    // first; the caller ends a running check before.
    void start(const Target& target, const Rules& rules);
    // With the original's rules.
    void start(const Target& target);
    bool running() const { return m_running; }
    const Target& target() const { return m_target; }
    const Rules& rules() const { return m_rules; }
    SocketState state() const { return m_socket.State(); }

    // One look at the socket, as the state poll takes it. Connected, the
    // request goes out if `autoSend` and it has not gone on this connection
    // yet; the server's close ends the check as Closed, or as Failed when it
    // sent nothing and the request was due; a state that no check goes on
    // in (1, 2, 9 or none of the numbered ones) ends it as SocketState.
    // With `autoSend`, an answer not whole kAnswerBoundMs after the request
    // fails it with 10060. Returns the state it saw.
    SocketState poll(bool autoSend);
    bool requestSent() const { return m_requestSent; }
    // Of the check under way: received so far, and time since the connect,
    // up to the socket's own end once it has come (a poll may see it later).
    qint64 bytes() const { return m_bytes; }
    qint64 elapsedMs() const;
    // Bytes typed by the operator, on the open connection; false when there
    // is none to carry them.
    bool sendLine(const QByteArray& bytes);

    // Ends the check here: its outcome as Stopped, none when no check runs.
    // The socket is closed either way.
    std::optional<Outcome> stop();
    // The check's own failure, as the socket reports one: a bound that ran out.
    void fail(int number, const QString& description);

    // Raised for each arrival, with its bytes.
    void setOnData(DataHandler handler) { m_onData = std::move(handler); }
    // Raised with the answer's body as it comes, without its framing.
    void setOnBody(BodyHandler handler) { m_framing.setOnBody(std::move(handler)); }
    // Raised once a TLS connection stands, with the server's certificate.
    void setOnSecured(SecuredHandler handler) { m_onSecured = std::move(handler); }
    // Raised once a check has ended by itself (Closed, Failed, SocketState);
    // stop() reports its own end to its caller instead.
    void setOnEnd(EndHandler handler) { m_onEnd = std::move(handler); }
    // The socket's StateChanged, passed on once the check has taken it.
    void setOnStateChanged(StateChangedHandler handler) { m_onStateChanged = std::move(handler); }

    // The request for `path` as it goes out; with a Host line when
    // `hostLine` is not empty.
    static QByteArray request(const QString& path, const QString& version,
                              const QString& hostLine = QString());
    // What the Host line of a check of `target` names ("www.example",
    // "[::1]:8443"); empty when the check sends none.
    static QString hostLine(const Target& target, const Rules& rules);
    // Whether a connection in `state` is still one a check goes on in: not
    // yet begun, on its way, or standing; not one that ended.
    static bool goesOn(SocketState state) {
        return state == SocketState::Closed ||
               (state >= SocketState::Pending && state <= SocketState::Connected);
    }

private:
    void takeArrival();
    void takeConnection();
    void answered();
    void serverClosed(bool autoSend);
    void boundTheAnswer(bool autoSend);
    void socketStateChanged();
    void end(Outcome outcome);
    Outcome outcomeNow(End end) const;

    TcpClient& m_socket;
    const Clock& m_clock;
    QString m_version;
    DataHandler m_onData;
    EndHandler m_onEnd;
    StateChangedHandler m_onStateChanged;
    SecuredHandler m_onSecured;

    Target m_target;
    Rules m_rules;
    bool m_running = false;
    bool m_secured = false;
    PeerCertificate m_certificate;
    bool m_requestSent = false;
    qint64 m_requestSentAtMs = -1;
    qint64 m_connectedAtMs = 0;
    qint64 m_socketEndedAtMs = -1;
    qint64 m_bytes = 0;
    AnswerFraming m_framing;
};

// The error line of a failed check: "(1) ", the number, the description.
QString checkErrorLine(int number, const QString& description);

// The target the host, port and path boxes name; none, with the message the
// window shows, when the host or the port is empty or the port is no port.
// Blanks around the host are no part of its name.
std::optional<Check::Target> checkTarget(const QString& host, const QString& portText,
                                         const QString& path, QString* refusal);

}  // namespace korvex
