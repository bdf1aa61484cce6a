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
        if (m_asked.transcript) m_transcript.take(bytes);
        // No change of the socket's state marks an answer that came whole
        // over a connection the server keeps.
        look();
    });
    m_check.setOnBody([this](QByteArrayView bytes) { takeBody(bytes); });
    m_check.setOnEnd([this](const Check::Outcome& outcome) { checkEnded(outcome); });
    m_check.setOnStateChanged([this] { look(); });
    m_check.setOnSecured([this](const PeerCertificate& certificate) { secured(certificate); });
    m_platform.deadline.setOnTimer([this] {
        m_platform.deadline.setInterval(0);
        m_outcome.timedOut = true;
        m_check.fail(TcpClient::kTimedOut, m_timeoutText);
    });
}

void PluginCheck::start(const CheckTarget& target, int timeoutMs, const QString& timeoutText,
                        std::function<void()> ended) {
    start(target, CheckAsked(), timeoutMs, timeoutText, std::move(ended));
}

void PluginCheck::start(const CheckTarget& target, const CheckAsked& asked, int timeoutMs,
                        const QString& timeoutText, std::function<void()> ended) {
    m_outcome = CheckOutcome();
    m_asked = asked;
    m_bodyTail.clear();
    std::optional<Check::Target> checked =
        checkTarget(target.host, target.port, target.path, &m_outcome.refusal);
    if (!checked) return;
    checked->tls = target.tls;
    checked->serverName = target.serverName;
    checked->tlsName = target.tlsName;
    checked->family = target.family;
    m_outcome.started = true;
    m_ended = std::move(ended);
    m_timeoutText = timeoutText;
    if (asked.transcript) m_transcript.begin(target.host, target.port);
    m_check.start(*checked, asked.rules);
    // Armed once the check's time runs: a bound started before it would end
    // the check short of its own time ("within 1 s | time=0.993s").
    if (m_check.running()) m_platform.deadline.setInterval(timeoutMs);
}

void PluginCheck::look() {
    // -C asks for the handshake alone: nothing is sent, the certificate ends it.
    m_check.poll(!m_asked.certificateOnly);
}

void PluginCheck::secured(const PeerCertificate& certificate) {
    m_outcome.certificate = certificate;
    m_outcome.expiry = certificateExpiry(certificate, m_platform.clock.currentDateTime());
    if (m_asked.transcript && !certificate.isNull() &&
        m_outcome.expiry.within(m_asked.certWarnDays))
        m_transcript.note(certificateWarningLine(m_outcome.expiry, certificate));
    if (!m_asked.certificateOnly) return;
    m_outcome.certificateRead = true;
    // The certificate is all this check wanted: the connection ends here.
    if (const std::optional<Check::Outcome> outcome = m_check.stop()) checkEnded(*outcome);
}

void PluginCheck::takeBody(QByteArrayView bytes) {
    const QByteArray& wanted = m_asked.bodyText;
    if (wanted.isEmpty() || m_outcome.bodyFound) return;
    // What came last and this arrival, so that a text cut between two
    // arrivals is found; no more of the body is kept than that.
    m_bodyTail += bytes;
    m_outcome.bodyFound = m_bodyTail.contains(wanted);
    if (m_bodyTail.size() >= wanted.size()) m_bodyTail = m_bodyTail.right(wanted.size() - 1);
}

void PluginCheck::checkEnded(const Check::Outcome& outcome) {
    m_platform.deadline.setInterval(0);
    m_outcome.lastState = outcome.lastState;
    m_outcome.bytes = outcome.bytes;
    m_outcome.elapsedMs = outcome.elapsedMs;
    m_outcome.statusLine = outcome.statusLine;
    m_outcome.statusCode = outcome.statusCode;
    if (!outcome.certificate.isNull()) m_outcome.certificate = outcome.certificate;
    m_outcome.answered = outcome.end == Check::End::Closed;
    if (m_asked.transcript) m_transcript.end(outcome);
    if (outcome.end == Check::End::Failed) {
        m_outcome.errorLine = checkErrorLine(outcome.errorNumber, outcome.description);
        m_outcome.errorNumber = outcome.errorNumber;
        m_outcome.judged = outcome.judged;
    }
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
