#include "check/window_check.h"

#include "check/certificate_expiry.h"
#include "check/pasted_address.h"
#include "shared/colours.h"
#include "shared/event_line.h"
#include "shared/line_end.h"
#include "shared/numbers.h"

namespace korvex {

namespace {

const QString kDisconnect = QStringLiteral("切　断");

QString stateText(SocketState state) {
    switch (state) {
        case SocketState::Closed:
            return QStringLiteral(": クローズされました");
        case SocketState::Pending:
            return QStringLiteral(": 接続ペンディング中");
        case SocketState::Resolving:
            return QStringLiteral(": ホスト名解決中");
        case SocketState::Resolved:
            return QStringLiteral(": ホスト名解決終了");
        case SocketState::Connecting:
            return QStringLiteral(": 接続処理中");
        case SocketState::Connected:
            return QStringLiteral(": 接続されました");
        case SocketState::PeerClosing:
            return QStringLiteral(": 相手がクローズしようとしています");
        default:
            return QStringLiteral(": その他エラー");
    }
}

}  // namespace

WindowCheck::WindowCheck(const CheckControls& controls, Check& check, CheckTranscript& transcript,
                         Timer& statePoll, int statePollMs, MessageBoxes& messageBoxes,
                         const EventRecorder& events, AlarmHandler raiseAlarm,
                         RegistryApi& registry, Notifier& notifier, const Clock& clock)
    : m_c(controls),
      m_check(check),
      m_transcript(transcript),
      m_statePoll(statePoll),
      m_statePollMs(statePollMs),
      m_messageBoxes(messageBoxes),
      m_events(events),
      m_raiseAlarm(std::move(raiseAlarm)),
      m_registry(registry),
      m_clock(clock),
      m_certificateNotice(notifier, clock) {
    m_c.ConnBot.setOnClick([this] { connectOrDisconnect(); });
    m_c.connect_menu.setOnClick([this] { connectFromMenu(); });
    m_c.close_menu.setOnClick([this] { disconnectFromMenu(); });
    m_c.sendLine.setOnKeyPress([this](int& key) { sendTypedLine(key); });
    m_statePoll.setOnTimer([this] { pollState(); });
    m_check.setOnData([this](const QByteArray& bytes) { m_transcript.take(bytes); });
    m_check.setOnEnd([this](const Check::Outcome& outcome) { checkEnded(outcome); });
    m_check.setOnSecured(
        [this](const PeerCertificate& certificate) { certificateSeen(certificate); });
}

void WindowCheck::load() {
    m_statePoll.setInterval(m_statePollMs);
    showScheme();
}

bool WindowCheck::usesTls() const {
    if (const std::optional<PastedAddress> pasted = pastedAddress(m_c.hostName.text()))
        return pasted->tls;
    return !m_tlsHost.isEmpty() && m_c.hostName.text() == m_tlsHost;
}

void WindowCheck::setUsesTls(bool tls) {
    m_tlsHost = tls ? m_c.hostName.text() : QString();
    showScheme();
}

void WindowCheck::showScheme() {
    const QString caption = usesTls() ? QStringLiteral("TLS") : QString();
    if (m_c.tlsLabel.caption() != caption) m_c.tlsLabel.setCaption(caption);
}

void WindowCheck::startCheck() {
    takePastedAddress();
    QString refusal;
    std::optional<Check::Target> target =
        checkTarget(m_c.hostName.text(), m_c.hostPort.text(), m_c.checkURL.text(), &refusal);
    if (!target) {
        m_messageBoxes.show(refusal, QStringLiteral("Korvex Web Checker Error"), MessageIcon::None);
        return;
    }
    // A start can find the last connection still open (a periodic start with
    // nothing sent, or the menu after the button): that one is given up.
    if (const auto replaced = m_check.stop())
        recordCheckEnd(QStringLiteral("check-end how=replaced"), *replaced);
    target->tls = usesTls();
    showScheme();
    // Read as each check starts, quietly: a check never waits on a box.
    m_settings = loadCheckSettings(m_registry);
    m_shownStatus.clear();
    m_transcript.begin(m_c.hostName.text(), m_c.hostPort.text());
    m_check.start(*target, {.judgeStatus = m_settings.judgeStatus,
                            .judge4xx3xx = m_settings.judge4xx3xx,
                            .plainHostLine = m_settings.plainHostLine});
    m_events.record(QStringLiteral("check-start"));
    m_c.ConnBot.setCaption(kDisconnect);
}

void WindowCheck::takePastedAddress() {
    const std::optional<PastedAddress> pasted = pastedAddress(m_c.hostName.text());
    if (!pasted) return;
    m_c.hostName.setText(pasted->host);
    if (!pasted->port.isEmpty()) m_c.hostPort.setText(pasted->port);
    if (!pasted->path.isEmpty()) m_c.checkURL.setText(pasted->path);
    // The scheme stays with the host it came with; a host typed afresh is
    // asked for as plain HTTP.
    m_tlsHost = pasted->tls ? pasted->host : QString();
}

void WindowCheck::stopCheck() {
    m_c.sendLine.setEnabled(false);
    m_check.stop();
    m_c.ConnBot.setCaption(kConnectCaption);
    m_c.close_menu.setEnabled(false);
    m_c.connect_menu.setEnabled(true);
    if (m_alarmDue) {
        // Taken before the alarm runs, not after: any other stopCheck inside
        // the alarm's waits (a later check ending well, the disconnect
        // button, program end) would else raise it a second time.
        m_alarmDue = false;
        m_raiseAlarm(m_c.ErrMsgWin.caption());
    }
}

void WindowCheck::endCheck(const QString& event) {
    if (const auto outcome = m_check.stop()) recordCheckEnd(event, *outcome);
    stopCheck();
}

void WindowCheck::endForProgramEnd() {
    endCheck(QStringLiteral("check-end how=program-end"));
}

bool WindowCheck::connectionOpen() const {
    return m_check.state() != SocketState::Closed;
}

void WindowCheck::recordCheckEnd(const QString& event, const Check::Outcome& outcome,
                                 const QString& errorLine) {
    QString line = event + QStringLiteral(" bytes=%1 seconds=%2")
                               .arg(outcome.bytes)
                               .arg(secondsText(outcome.elapsedMs));
    // The answer's status, whatever the rules made of it.
    if (outcome.statusCode > 0) line += QStringLiteral(" status=%1").arg(outcome.statusCode);
    if (!errorLine.isEmpty()) line += u' ' + event_line::quoted(errorLine);
    m_events.record(line);
}

void WindowCheck::connectOrDisconnect() {
    const QString caption = m_c.ConnBot.caption();
    if (caption == kConnectCaption) {
        m_c.ErrMsgWin.setCaption(QString());
        if (m_onConnectClicked && !m_onConnectClicked()) return;
        startCheck();
    } else if (caption == kDisconnect) {
        endCheck(QStringLiteral("check-end how=disconnected"));
    }
}

void WindowCheck::connectFromMenu() {
    m_c.connect_menu.setEnabled(false);
    m_c.close_menu.setEnabled(true);
    if (m_onConnectClicked && !m_onConnectClicked()) return;
    startCheck();
}

void WindowCheck::disconnectFromMenu() {
    endCheck(QStringLiteral("check-end how=disconnected"));
}

void WindowCheck::pollState() {
    const SocketState state = m_check.state();
    const bool connected = state == SocketState::Connected || state == SocketState::PeerClosing;
    m_c.socketMon.setForeColor(connected ? kRed : kBlue);
    QString caption = QString::number(int(state)) + stateText(state);
    if (state == SocketState::Closed && !m_shownStatus.isEmpty())
        caption += QStringLiteral(" (") + m_shownStatus + u')';
    m_c.socketMon.setCaption(caption);
    // A host typed over a pasted one is asked for as plain HTTP: the caption
    // says so within the half second.
    showScheme();
    if (state == SocketState::Connected) m_c.sendLine.setEnabled(true);
    m_check.poll(m_c.AutoSend.value() == 1);
    // A connection left without a check of its own ends as any other would.
    if (!Check::goesOn(state) && !m_check.running() && connectionOpen()) stopCheck();
}

void WindowCheck::checkEnded(const Check::Outcome& outcome) {
    switch (outcome.end) {
        case Check::End::Closed:
            m_transcript.end(outcome);
            recordCheckEnd(QStringLiteral("check-end how=closed"), outcome);
            // Judged and passed, but not what a page is: shown, not alarmed.
            if (m_check.rules().judgeStatus && outcome.statusCode >= 300 &&
                outcome.statusCode < 500) {
                m_shownStatus = outcome.status;
            }
            stopCheck();
            break;
        case Check::End::SocketState:
            m_transcript.end(outcome);
            recordCheckEnd(QStringLiteral("check-end how=socket-state-") +
                               QString::number(int(outcome.lastState)),
                           outcome);
            stopCheck();
            break;
        case Check::End::Failed:
            // What came before the failure is shown before its line; an
            // answer the rules failed came whole, as any other.
            m_transcript.end(outcome);
            m_c.ErrMsgWin.setCaption(checkErrorLine(outcome.errorNumber, outcome.description));
            recordCheckEnd(QStringLiteral("check-failed"), outcome, m_c.ErrMsgWin.caption());
            m_alarmDue = true;
            stopCheck();
            break;
        case Check::End::Stopped:
            return;
    }
    if (m_onCheckEnded) {
        m_onCheckEnded(outcome,
                       outcome.end == Check::End::Failed ? m_c.ErrMsgWin.caption() : QString());
    }
}

bool WindowCheck::endOverdueCheck() {
    // The operator's own session (nothing sent by the program) is theirs to
    // end; it gives way to the next check as before.
    if (m_c.AutoSend.value() != 1) return false;
    QString description;
    switch (m_check.state()) {
        case SocketState::Resolving:
        case SocketState::Resolved:
        case SocketState::Connecting:
            description = QStringLiteral("No connection before the next check");
            break;
        case SocketState::Connected:
            if (!m_check.requestSent()) return false;
            description = QStringLiteral("No complete answer before the next check");
            break;
        default:
            return false;
    }
    m_check.fail(TcpClient::kTimedOut, description);
    return true;
}

void WindowCheck::certificateSeen(const PeerCertificate& certificate) {
    if (certificate.isNull()) return;
    const CertificateExpiry expiry = certificateExpiry(certificate, m_clock.currentDateTime());
    // An expired one never gets here: the socket fails the check with 12037.
    if (!expiry.within(m_settings.certWarnDays)) return;
    m_transcript.note(certificateWarningLine(expiry, certificate));
    m_events.record(QStringLiteral("certificate-expiring days=%1 not-after=%2")
                        .arg(expiry.daysLeft)
                        .arg(certificate.notAfter.toUTC().toString(Qt::ISODate)));
    m_certificateNotice.warn(expiry, certificate);
}

void WindowCheck::sendTypedLine(int& keyAscii) {
    if (keyAscii != 13) return;
    keyAscii = 0;
    // Between the server's close and the next poll the box is still enabled;
    // a line typed then stays in the box instead of going nowhere.
    if (!m_check.sendLine((m_c.sendLine.text() + kCrLf).toUtf8())) return;
    m_c.sendLine.setText(QString());
}

}  // namespace korvex
