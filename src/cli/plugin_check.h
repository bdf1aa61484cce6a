#pragma once

#include <QString>
#include <functional>

#include "check/certificate_expiry.h"
#include "check/check.h"
#include "check/check_transcript.h"
#include "platform/services.h"
#include "platform/tcp_client.h"
#include "platform/timer.h"
#include "shared/monitor_log.h"

namespace korvex::cli {

// What the check is asked to check, as the window's boxes would hold it,
// and what the engine's options add to it.
struct CheckTarget {
    QString host;
    QString port;  // as typed: "080" is port 80
    QString path;
    bool tls = false;
    QString serverName;  // -H beside -I: the Host line, SNI and the certificate's name
    QString tlsName;     // --sni=NAME: SNI and the certificate's name, over serverName
    AddressFamily family = AddressFamily::Any;
};

// How the check asks and what it looks for, beyond the window's own.
struct CheckAsked {
    Check::Rules rules;
    // The handshake and the server's certificate only: no request (-C).
    bool certificateOnly = false;
    // Looked for in the body as it comes (-s).
    QByteArray bodyText;
    // A certificate with this many whole days left or fewer gets the pane's
    // warning line, as in the window.
    int certWarnDays = 14;
    // What the window's pane would show is written down (-v); without, the
    // check spends nothing on the page's text nor on its stamps.
    bool transcript = true;
};

// How the check ended, as the plugin reports it.
struct CheckOutcome {
    bool started = false;   // the target was one the window would check
    QString refusal;        // what the window would have said when it was not
    bool answered = false;  // the server answered and closed, and no error came
    QString errorLine;      // "(1) 10061Connection refused", or empty
    // The error line is the rules' judgement of an answer that came (5xx, no
    // status line), not the connection's failure.
    bool judged = false;
    int errorNumber = 0;    // of the error line
    QByteArray statusLine;  // of the answer, as it came
    int statusCode = 0;
    // The handshake stood and the certificate was read (all a -C check asks).
    bool certificateRead = false;
    PeerCertificate certificate;                  // a TLS check's, once the handshake had it
    CertificateExpiry expiry;                     // its days left, when it came
    bool bodyFound = false;                       // the body held CheckAsked::bodyText
    SocketState lastState = SocketState::Closed;  // the socket's state at the end
    qint64 bytes = 0;                             // received from the server
    qint64 elapsedMs = 0;                         // from the connect to the check's end
    bool timedOut = false;                        // the bound ended it
    QString transcript;                           // what the window's monitor pane would show
};

// The monitor pane's lines as text, CR LF after each.
class TranscriptLog : public MonitorLog {
public:
    void append(const QString& text) override;
    void clear() override { m_text.clear(); }
    const QString& text() const { return m_text; }

private:
    QString m_text;
};

// One check as the window makes it, the same request on the same check, for
// an engine: driven at every change of the socket's state rather than every
// half second, so the request goes out as soon as the connection stands and
// the server's close ends the check at once, and bounded as a whole.
class PluginCheck {
public:
    struct Platform {
        TcpClient& socket;
        Timer& deadline;  // bounds the whole check
        Timer& pageHold;  // how long the page's text may wait for its encoding
        const Clock& clock;
        EncodingGuesser& encodingGuesser;
    };

    explicit PluginCheck(const Platform& platform);
    PluginCheck(const PluginCheck&) = delete;
    PluginCheck& operator=(const PluginCheck&) = delete;

    // Starts the check; `ended` runs once it is over (not at all when it did
    // not start). A check still running after `timeoutMs` fails with 10060
    // and `timeoutText`.
    void start(const CheckTarget& target, int timeoutMs, const QString& timeoutText,
               std::function<void()> ended);
    void start(const CheckTarget& target, const CheckAsked& asked, int timeoutMs,
               const QString& timeoutText, std::function<void()> ended);
    bool running() const { return m_check.running(); }
    // How it stands now; the time stops when the check ends.
    CheckOutcome outcome() const;

private:
    void checkEnded(const Check::Outcome& outcome);
    void secured(const PeerCertificate& certificate);
    void takeBody(QByteArrayView bytes);
    void look();

    Platform m_platform;
    TranscriptLog m_log;
    Check m_check;
    CheckTranscript m_transcript;
    CheckOutcome m_outcome;
    CheckAsked m_asked;
    QByteArray m_bodyTail;  // the body's last bytes, for a text cut between arrivals
    QString m_timeoutText;
    std::function<void()> m_ended;
};

}  // namespace korvex::cli
