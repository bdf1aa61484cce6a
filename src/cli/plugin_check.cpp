#include "cli/plugin_check.h"

#include "shared/line_end.h"
#include "shared/version.h"

namespace korvex::cli {

void TranscriptLog::append(const QString& text) {
    m_text += text + kCrLf;
}

PluginCheck::PluginCheck(const Platform& platform)
    : m_platform(platform),
      m_check(platform.socket, platform.clock, kAppVersion),
      m_transcript(m_log, platform.clock, platform.encodingGuesser, platform.pageHold) {
    m_check.setOnData([this](const QByteArray& bytes) {
        m_transcript.take(bytes);
        // No change of the socket's state marks an answer that came whole
        // over a connection the server keeps.
        m_check.poll(true);
    });
    m_check.setOnEnd([this](const Check::Outcome& outcome) { checkEnded(outcome); });
    m_check.setOnStateChanged([this] { m_check.poll(true); });
    m_platform.deadline.setOnTimer([this] {
        m_platform.deadline.setInterval(0);
        m_outcome.timedOut = true;
        m_check.fail(TcpClient::kTimedOut, m_timeoutText);
    });
}

void PluginCheck::start(const CheckTarget& target, int timeoutMs, const QString& timeoutText,
                        std::function<void()> ended) {
    m_outcome = CheckOutcome();
    const std::optional<Check::Target> checked =
        checkTarget(target.host, target.port, target.path, &m_outcome.refusal);
    if (!checked) return;
    m_outcome.started = true;
    m_ended = std::move(ended);
    m_timeoutText = timeoutText;
    m_transcript.begin(target.host, target.port);
    m_check.start(*checked);
    // Armed once the check's time runs: a bound started before it would end
    // the check short of its own time ("within 1 s | time=0.993s").
    if (m_check.running()) m_platform.deadline.setInterval(timeoutMs);
}

void PluginCheck::checkEnded(const Check::Outcome& outcome) {
    m_platform.deadline.setInterval(0);
    m_outcome.lastState = outcome.lastState;
    m_outcome.bytes = outcome.bytes;
    m_outcome.elapsedMs = outcome.elapsedMs;
    if (outcome.end == Check::End::Closed) {
        m_transcript.serverClosed();
        m_outcome.answered = true;
    } else {
        m_transcript.finish();
    }
    if (outcome.end == Check::End::Failed)
        m_outcome.errorLine = checkErrorLine(outcome.errorNumber, outcome.description);
    // Nothing more from the connection: what the bound cut short stays cut.
    m_check.stop();
    if (m_ended) m_ended();
}

CheckOutcome PluginCheck::outcome() const {
    CheckOutcome outcome = m_outcome;
    if (m_check.running()) {
        outcome.elapsedMs = m_check.elapsedMs();
        outcome.bytes = m_check.bytes();
    }
    outcome.transcript = m_log.text();
    return outcome;
}

}  // namespace korvex::cli
