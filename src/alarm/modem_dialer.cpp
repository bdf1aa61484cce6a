#include "alarm/modem_dialer.h"

#include <optional>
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
// Longer than any result code: a line past it is none, and is not kept.
constexpr qsizetype kMaxLine = 64;

// The final result codes that end a wait (V.250, 5.7.1 and 6.3.1), verbose
// and numeric (after ATV0): the name the log gives it, or none for any
// other line (RING, text the modem sends online, noise).
std::optional<QString> finalResult(const QString& line) {
    static const struct {
        QLatin1StringView number;
        QLatin1StringView word;
    } codes[] = {{QLatin1StringView("0"), QLatin1StringView("OK")},
                 {QLatin1StringView("1"), QLatin1StringView("CONNECT")},
                 {QLatin1StringView("3"), QLatin1StringView("NO CARRIER")},
                 {QLatin1StringView("4"), QLatin1StringView("ERROR")},
                 {QLatin1StringView("6"), QLatin1StringView("NO DIALTONE")},
                 {QLatin1StringView("7"), QLatin1StringView("BUSY")},
                 {QLatin1StringView("8"), QLatin1StringView("NO ANSWER")}};
    for (const auto& code : codes) {
        if (line == code.word || line == code.number) return QString(code.word);
    }
    // With the speed or the protocol the connection runs at.
    if (line.startsWith(QLatin1StringView("CONNECT "))) return line;
    return std::nullopt;
}

}  // namespace

ModemDialer::ModemDialer(SerialPort& modemPort, Timer& modemTimer, const ModemServices& services)
    : m_port(modemPort), m_timer(modemTimer), m_s(services) {
    m_timer.setOnTimer([this] { countTick(); });
    m_port.setOnComm([this] { takeInput(); });
}

void ModemDialer::dialModem() {
    const ModemSettings modem = loadModemSettings(m_s.registry, m_s.messageBoxes);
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

    m_comNum = comNum;
    m_telNum = telNum;
    sendModemCommand(modem.initAt);
    // The program ended as the command went out: it has hung up already.
    if (m_s.programEnding) return;
    startWait(Wait::Init);
}

void ModemDialer::startWait(Wait wait) {
    m_wait = wait;
    m_limit = wait == Wait::Init ? kInitLimit : kDialLimit;
    m_ticks = 0;
    m_timer.setInterval(kTickMs);
}

void ModemDialer::endWait(WaitEnd end) {
    m_timer.setInterval(0);
    const QString waitField = QStringLiteral(" wait=") + waitName();
    if (end == WaitEnd::Answered) {
        m_s.pane.append(QStringLiteral("COM") + m_comNum + QStringLiteral("の応答: ") + *m_result);
        recordModemEvent(QStringLiteral("modem-answered") + waitField + QStringLiteral(" result=") +
                             event_line::field(*m_result),
                         m_comNum);
    }
    if (end == WaitEnd::TimedOut) {
        m_s.pane.append(QStringLiteral("COM") + m_comNum + QStringLiteral(" TimeOut エラー"));
        recordModemEvent(QStringLiteral("modem-timed-out") + waitField, m_comNum);
    }
    if (m_wait == Wait::Init) {
        // A time-out of the init wait does not stop the dial-out.
        sendModemCommand(QStringLiteral("ATDT") + m_telNum);
        if (m_s.programEnding) return;
        startWait(Wait::Dial);
        return;
    }
    m_wait = Wait::None;
    hangUpModem();
    recordModemEvent(QStringLiteral("modem-hung-up"), m_comNum);
    finish();
}

// The device went away (unplugged, line dead): nothing can answer any more,
// and nothing further could be written; there is nothing to hang up.
void ModemDialer::portLost() {
    m_timer.setInterval(0);
    const QString wait = waitName();
    m_wait = Wait::None;
    m_s.pane.append(QStringLiteral("COM") + m_comNum +
                    QStringLiteral("の接続が失われました。モデム処理を中止します。"));
    recordModemEvent(QStringLiteral("modem-port-lost wait=") + wait, m_comNum);
    finish();
}

QString ModemDialer::waitName() const {
    return m_wait == Wait::Init ? QStringLiteral("init") : QStringLiteral("dial");
}

void ModemDialer::finish() {
    if (m_onFinished) m_onFinished();
}

void ModemDialer::recordModemEvent(const QString& event, const QString& comNum) {
    m_s.events.record(event + QStringLiteral(" port=COM") + event_line::field(comNum));
}

void ModemDialer::sendModemCommand(const QString& command) {
    // Only an answer to this command counts from here; a line the modem was
    // still sending is none, however it ends.
    m_command = command;
    m_skipLine = !m_line.isEmpty();
    m_line.clear();
    m_result.reset();
    m_port.setOutput(command + QChar(13));
    m_s.pane.append(QStringLiteral("COM") + QString::number(m_port.CommPort()) +
                    QStringLiteral("<") + command);
}

void ModemDialer::hangUpModem() {
    // Only the program end hangs up inside a wait.
    const bool givenUp = m_wait != Wait::None;
    if (givenUp) {
        m_timer.setInterval(0);
        recordModemEvent(QStringLiteral("modem-given-up wait=") + waitName(), m_comNum);
        m_wait = Wait::None;
    }
    SerialPort& port = m_port;
    m_s.pane.append(QStringLiteral("COM") + QString::number(port.CommPort()) +
                    QStringLiteral("をクローズします。"));
    // From here every failure is ignored: a closed port takes neither step.
    port.setOutput(QStringLiteral("ATH\r"));
    port.setPortOpen(false);
    if (givenUp) finish();
}

void ModemDialer::countTick() {
    if (m_wait == Wait::None) {
        m_timer.setInterval(0);
        return;
    }
    if (!m_port.PortOpen()) {
        portLost();
        return;
    }
    m_ticks = qint16(m_ticks + 1);
    // An answer found at the tick that passes the limit still counts.
    if (m_result) {
        endWait(WaitEnd::Answered);
    } else if (m_ticks > m_limit) {
        endWait(WaitEnd::TimedOut);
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
        readLines(input);
    }
    m_s.pane.append(m_received);
    if (m_wait != Wait::None && !m_port.PortOpen()) portLost();
}

// A result code comes framed by line ends, CR LF before and after it; the
// modem echoes the command line first, ended by its CR (V.250, 5.2.3 and
// 5.7.1). Lines may be cut anywhere between reads.
void ModemDialer::readLines(const QString& input) {
    for (const QChar c : input) {
        if (c != QChar(13) && c != QChar(10)) {
            if (m_line.size() < kMaxLine) {
                m_line += c;
            } else {
                m_skipLine = true;
            }
            continue;
        }
        if (!m_skipLine) takeLine(m_line);
        m_line.clear();
        m_skipLine = false;
    }
}

void ModemDialer::takeLine(const QString& line) {
    // The first result code answers the command; the echo, empty lines and
    // anything else are no answer.
    if (m_result || line.isEmpty()) return;
    if (line.compare(m_command, Qt::CaseInsensitive) == 0) return;
    m_result = finalResult(line);
}

}  // namespace korvex
