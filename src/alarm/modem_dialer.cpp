#include "alarm/modem_dialer.h"

#include <utility>

#include "settings/settings_readers.h"
#include "settings/settings_schema.h"
#include "shared/event_line.h"
#include "shared/numbers.h"

namespace korvex {

namespace {

constexpr int kTickMs = 500;
constexpr qint16 kInitLimit = 10;
constexpr qint16 kDialLimit = 60;

}  // namespace

ModemDialer::ModemDialer(SerialPort& modemPort, Timer& modemTimer, const ModemServices& services)
    : m_port(modemPort), m_timer(modemTimer), m_s(services) {
    m_timer.setOnTimer([this] { countTick(); });
    m_port.setOnComm([this] { takeInput(); });
}

void ModemDialer::dialModem() {
    const ModemSettings modem = LoadModemSettings(m_s.registry, m_s.messageBoxes);
    if (modem.missing || modem.unreadable) {
        m_s.events.record(QStringLiteral("modem-failed reason=settings"));
        return;
    }
    const QString& comNum = modem.comNum;
    const QString& telNum = modem.telNum;

    // The port's configuration is only recorded until it opens, so logging
    // the start line first changes nothing the port does.
    m_s.pane.append(stamped(QStringLiteral("モデム処理を行います"), m_s.clock) +
                    QStringLiteral(" COM") + comNum);
    // A modem takes a command line of limited length: a longer number would
    // be cut or refused at the far end, and a huge one stalls the log.
    if (telNum.size() > settings::kMaxTelNumLength) {
        m_s.pane.append(
            QStringLiteral("電話番号が長すぎます(%1文字、%2文字まで)。ダイヤルしません。")
                .arg(telNum.size())
                .arg(settings::kMaxTelNumLength));
        recordModemEvent(QStringLiteral("modem-failed reason=number-too-long"), comNum);
        return;
    }

    // A line break ends a command there, and the modem takes what follows it
    // for a command of its own.
    const std::pair<QString, const QString&> commands[] = {
        {QStringLiteral("初期化ATコマンド"), modem.initAt}, {QStringLiteral("電話番号"), telNum}};
    for (const auto& [caption, text] : commands) {
        if (text.contains(QChar(13)) || text.contains(QChar(10))) {
            m_s.pane.append(caption +
                            QStringLiteral("の設定に改行が含まれています。ダイヤルしません。"));
            recordModemEvent(QStringLiteral("modem-failed reason=line-break"), comNum);
            return;
        }
    }

    SerialPort& port = m_port;
    // A dial-out still under way owns the port: its number shows in its own
    // log lines, so a further alarm leaves the configuration alone and only
    // meets the refused opening.
    const bool inUse = port.PortOpen();
    if (!inUse) {
        port.setCommPort(comPortNumber(comNum));
        port.setSettings(modem.comSpeed + QStringLiteral(",N,8,1"));
        port.setNullDiscard(true);
        port.setRTSEnable(true);
    }
    m_s.pane.append(QStringLiteral("COM") + comNum + QStringLiteral("をオープンします。"));
    if (!inUse) port.setPortOpen(true);
    if (inUse || !port.PortOpen()) {
        m_s.pane.append(QStringLiteral("COM") + comNum + QStringLiteral("がオープン出来ません。"));
        recordModemEvent(inUse ? QStringLiteral("modem-port-failed reason=in-use")
                               : QStringLiteral("modem-port-failed reason=open"),
                         comNum);
        return;
    }
    m_s.pane.append(QStringLiteral("COM") + comNum + QStringLiteral("がオープンされました。"));

    sendModemCommand(modem.initAt);
    // A time-out of the init wait does not stop the dial-out.
    // Program end has hung up already; a lost port has nothing to hang up.
    if (!waitLoggingTimeOut(kInitLimit, comNum, QStringLiteral("init"))) return;
    sendModemCommand(QStringLiteral("ATDT") + telNum);
    if (!waitLoggingTimeOut(kDialLimit, comNum, QStringLiteral("dial"))) return;
    hangUpModem();
    recordModemEvent(QStringLiteral("modem-hung-up"), comNum);
}

bool ModemDialer::waitLoggingTimeOut(qint16 limit, const QString& comNum, const QString& wait) {
    m_wait = wait;
    m_waitComNum = comNum;
    const WaitEnd end = runWait(limit);
    m_wait.clear();
    const QString waitField = QStringLiteral(" wait=") + wait;
    if (end == WaitEnd::Answered)
        recordModemEvent(QStringLiteral("modem-answered") + waitField, comNum);
    if (end == WaitEnd::TimedOut) {
        m_s.pane.append(QStringLiteral("COM") + comNum + QStringLiteral(" TimeOut エラー"));
        recordModemEvent(QStringLiteral("modem-timed-out") + waitField, comNum);
    }
    if (end == WaitEnd::PortLost) {
        m_s.pane.append(QStringLiteral("COM") + comNum +
                        QStringLiteral("の接続が失われました。モデム処理を中止します。"));
        recordModemEvent(QStringLiteral("modem-port-lost") + waitField, comNum);
    }
    return end == WaitEnd::Answered || end == WaitEnd::TimedOut;
}

void ModemDialer::recordModemEvent(const QString& event, const QString& comNum) {
    m_s.events.record(event + QStringLiteral(" port=COM") + event_line::field(comNum));
}

ModemDialer::WaitEnd ModemDialer::runWait(qint16 limit) {
    m_status = ModemStatus::Waiting;
    m_timer.setInterval(kTickMs);
    m_limit = limit;
    m_ticks = 0;
    for (;;) {
        // Only a tick, a received chunk or program end can end the wait, and
        // each comes as an event: sleeping until one comes spares a core.
        m_s.yield.doEventsOrWait();
        if (m_s.programEnding) {
            m_timer.setInterval(0);
            return WaitEnd::GivenUp;
        }
        // The device went away (unplugged, line dead): nothing can answer
        // any more, and nothing further could be written.
        if (!m_port.PortOpen()) {
            m_timer.setInterval(0);
            return WaitEnd::PortLost;
        }
        if (m_status == ModemStatus::Answered) return WaitEnd::Answered;
        if (m_status == ModemStatus::TimedOut) return WaitEnd::TimedOut;
    }
}

void ModemDialer::sendModemCommand(const QString& command) {
    m_port.setOutput(command + QChar(13));
    m_s.pane.append(QStringLiteral("COM") + QString::number(m_port.CommPort()) +
                    QStringLiteral("<") + command);
}

void ModemDialer::hangUpModem() {
    // Only the program end hangs up inside a wait.
    if (!m_wait.isEmpty()) {
        recordModemEvent(QStringLiteral("modem-given-up wait=") + m_wait, m_waitComNum);
        m_wait.clear();
    }
    SerialPort& port = m_port;
    m_s.pane.append(QStringLiteral("COM") + QString::number(port.CommPort()) +
                    QStringLiteral("をクローズします。"));
    // From here every failure is ignored: a closed port takes neither step.
    port.setOutput(QStringLiteral("ATH\r"));
    port.setPortOpen(false);
}

void ModemDialer::countTick() {
    m_ticks = qint16(m_ticks + 1);
    if (m_ticks > m_limit) {
        m_status = ModemStatus::TimedOut;
        m_timer.setInterval(0);
    }
    if (m_received.size() >= 2 && m_received[0] == u'O' && m_received[1] == u'K') {
        m_status = ModemStatus::Answered;
        m_timer.setInterval(0);
    }
}

void ModemDialer::takeInput() {
    if (m_port.CommEvent() == SerialPort::kEvReceive) {
        const QString input = m_port.Input();
        // Every LF goes, then every CR gets one: CR LF ends each line.
        QString text;
        text.reserve(input.size() * 2);
        for (const QChar c : input) {
            if (c == QChar(10)) continue;
            text += c;
            if (c == QChar(13)) text += QChar(10);
        }
        m_received = text;
    }
    m_s.pane.append(m_received);
}

}  // namespace korvex
