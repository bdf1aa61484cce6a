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
// carrying at most one HTTP/1.0 request, and the answer's bytes as they
// come. The window drives it from its half-second state poll, korvex-check
// at every change of the socket's state; each shows what it reports in its
// own way.
class Check {
public:
    struct Target {
        QString host;
        int port = 0;
        QString path;
        // Asked for as "https://". Recorded only: the check speaks plain HTTP.
        bool tls = false;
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
        int errorNumber = 0;  // Failed: the socket's error number
        QString description;  // and its description
        SocketState lastState = SocketState::Closed;
        qint64 bytes = 0;      // received from the server
        qint64 elapsedMs = 0;  // from the connect to the end
    };

    // A server that closes without a byte of an answer: Winsock's
    // WSAEDISCON, the peer's orderly shutdown where data was expected.
    static constexpr int kClosedWithoutAnswer = 10101;
    // How long the answer to the program's own request may take to be whole.
    static constexpr qint64 kAnswerBoundMs = 60000;

    using DataHandler = std::function<void(const QByteArray& bytes)>;
    using EndHandler = std::function<void(const Outcome& outcome)>;
    using StateChangedHandler = std::function<void()>;

    Check(TcpClient& socket, const Clock& clock, QString version);
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;

    // Connects to `target`. A connection the socket still holds is closed
    // first; the caller ends a running check before.
    void start(const Target& target);
    bool running() const { return m_running; }
    const Target& target() const { return m_target; }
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
    // Raised once a check has ended by itself (Closed, Failed, SocketState);
    // stop() reports its own end to its caller instead.
    void setOnEnd(EndHandler handler) { m_onEnd = std::move(handler); }
    // The socket's StateChanged, passed on once the check has taken it.
    void setOnStateChanged(StateChangedHandler handler) { m_onStateChanged = std::move(handler); }

    // The request for `path` as it goes out.
    static QByteArray request(const QString& path, const QString& version);

private:
    void takeArrival();
    void serverClosed(bool autoSend);
    void boundTheAnswer(bool autoSend);
    void socketStateChanged();
    bool answerComplete() const;
    void end(Outcome outcome);
    Outcome outcomeNow(End end) const;

    TcpClient& m_socket;
    const Clock& m_clock;
    QString m_version;
    DataHandler m_onData;
    EndHandler m_onEnd;
    StateChangedHandler m_onStateChanged;

    Target m_target;
    bool m_running = false;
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
