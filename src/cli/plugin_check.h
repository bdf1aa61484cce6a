#pragma once

#include <QString>
#include <functional>

#include "check/check.h"
#include "check/check_transcript.h"
#include "platform/services.h"
#include "platform/tcp_client.h"
#include "platform/timer.h"
#include "shared/monitor_log.h"

namespace korvex::cli {

// What the check is asked to check, as the window's boxes would hold it.
struct CheckTarget {
    QString host;
    QString port;  // as typed: "080" is port 80
    QString path;
};

// How the check ended, as the plugin reports it.
struct CheckOutcome {
    bool started = false;   // the target was one the window would check
    QString refusal;        // what the window would have said when it was not
    bool answered = false;  // the server answered and closed, and no error came
    QString errorLine;      // "(1) 10061Connection refused", or empty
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
    bool running() const { return m_check.running(); }
    // How it stands now; the time stops when the check ends.
    CheckOutcome outcome() const;

private:
    void checkEnded(const Check::Outcome& outcome);

    Platform m_platform;
    TranscriptLog m_log;
    Check m_check;
    CheckTranscript m_transcript;
    CheckOutcome m_outcome;
    QString m_timeoutText;
    std::function<void()> m_ended;
};

}  // namespace korvex::cli
