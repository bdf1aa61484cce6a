#include "alarm/modem_dialer.h"

#include <cmath>
#include <limits>

#include "check/main_form.h"
#include "settings/settings_schema.h"

namespace korvex {

namespace {

constexpr int kTickMs = 500;
constexpr qint16 kInitLimit = 10;
constexpr qint16 kDialLimit = 60;

}  // namespace

ModemDialer::ModemDialer(MainForm& form) : m_form(form) {}

qint16 ModemDialer::PortNumber(const QString& comNum) {
    const auto digit = [&](qsizetype i) { return comNum[i] >= u'0' && comNum[i] <= u'9'; };
    const qsizetype n = comNum.size();
    qsizetype start = 0;
    while (start < n && (comNum[start] == u' ' || comNum[start] == u'\t')) ++start;
    qsizetype end = start;
    if (end < n && (comNum[end] == u'+' || comNum[end] == u'-')) ++end;
    while (end < n && digit(end)) ++end;
    if (end < n && comNum[end] == u'.') {
        for (++end; end < n && digit(end);) ++end;
    }
    bool ok = false;
    const double value = QStringView(comNum).mid(start, end - start).toDouble(&ok);
    // A number no port can have is no port: the opening then fails with its
    // own line instead of the program stopping on an overflow.
    if (!ok || !(std::fabs(value) < 32768.0)) return 0;
    const qint64 whole = RoundHalfEven(value);
    if (whole < std::numeric_limits<qint16>::min() || whole > std::numeric_limits<qint16>::max()) {
        return 0;
    }
    return qint16(whole);
}

void ModemDialer::DialModem() {
    qint16 missing = 0;
    QString comNum, comSpeed, initAt, cmdMode, telNum, sendMsg;
    m_form.LoadModemSettings(missing, comNum, comSpeed, initAt, cmdMode, telNum, sendMsg);
    if (missing == 1) return;

    // The port's configuration is only recorded until it opens, so logging
    // the start line first changes nothing the port does.
    m_form.AppendMonitor(QStringLiteral("モデム処理を行います(") + m_form.DateTimeStamp() +
                         QStringLiteral(") COM") + comNum);
    // A modem takes a command line of limited length: a longer number would
    // be cut or refused at the far end, and a huge one stalls the log.
    if (telNum.size() > settings::kMaxTelNumLength) {
        m_form.AppendMonitor(
            QStringLiteral("電話番号が長すぎます(%1文字、%2文字まで)。ダイヤルしません。")
                .arg(telNum.size())
                .arg(settings::kMaxTelNumLength));
        return;
    }

    SerialPort& port = m_form.MSComm1;
    // A dial-out still under way owns the port: its number shows in its own
    // log lines, so a further alarm leaves the configuration alone and only
    // meets the refused opening.
    const bool inUse = port.PortOpen();
    if (!inUse) {
        port.setCommPort(PortNumber(comNum));
        port.setSettings(comSpeed + QStringLiteral(",N,8,1"));
        port.setNullDiscard(true);
        port.setRTSEnable(true);
    }
    m_form.AppendMonitor(QStringLiteral("COM") + comNum + QStringLiteral("をオープンします。"));
    if (!inUse) port.setPortOpen(true);
    if (inUse || !port.PortOpen()) {
        m_form.AppendMonitor(QStringLiteral("COM") + comNum +
                             QStringLiteral("がオープン出来ません。"));
        return;
    }
    m_form.AppendMonitor(QStringLiteral("COM") + comNum + QStringLiteral("がオープンされました。"));

    SendModemCommand(initAt);
    // A time-out of the init wait does not stop the dial-out.
    // Program end has hung up already; a lost port has nothing to hang up.
    if (!WaitLoggingTimeOut(kInitLimit, comNum)) return;
    SendModemCommand(QStringLiteral("ATDT") + telNum);
    if (!WaitLoggingTimeOut(kDialLimit, comNum)) return;
    HangUpModem();
}

bool ModemDialer::WaitLoggingTimeOut(qint16 limit, const QString& comNum) {
    const WaitEnd end = RunWait(limit);
    if (end == WaitEnd::TimedOut) {
        m_form.AppendMonitor(QStringLiteral("COM") + comNum + QStringLiteral(" TimeOut エラー"));
    }
    if (end == WaitEnd::PortLost) {
        m_form.AppendMonitor(QStringLiteral("COM") + comNum +
                             QStringLiteral("の接続が失われました。モデム処理を中止します。"));
    }
    return end == WaitEnd::Answered || end == WaitEnd::TimedOut;
}

ModemDialer::WaitEnd ModemDialer::RunWait(qint16 limit) {
    modemStatus = 0;
    m_form.Timer4.setInterval(kTickMs);
    modemLimit = limit;
    modemTicks = 0;
    for (;;) {
        // Only a tick, a received chunk or program end can end the wait, and
        // each comes as an event: sleeping until one comes spares a core.
        m_form.yield.doEventsOrWait();
        if (m_form.quitFlag == 1) {
            m_form.Timer4.setInterval(0);
            return WaitEnd::GivenUp;
        }
        // The device went away (unplugged, line dead): nothing can answer
        // any more, and nothing further could be written.
        if (!m_form.MSComm1.PortOpen()) {
            m_form.Timer4.setInterval(0);
            return WaitEnd::PortLost;
        }
        if (modemStatus == 1) return WaitEnd::Answered;
        if (modemStatus == 9) return WaitEnd::TimedOut;
    }
}

void ModemDialer::SendModemCommand(const QString& command) {
    m_form.MSComm1.setOutput(command + QChar(13));
    m_form.AppendMonitor(QStringLiteral("COM") + QString::number(m_form.MSComm1.CommPort()) +
                         QStringLiteral("<") + command);
}

void ModemDialer::HangUpModem() {
    SerialPort& port = m_form.MSComm1;
    m_form.AppendMonitor(QStringLiteral("COM") + QString::number(port.CommPort()) +
                         QStringLiteral("をクローズします。"));
    // From here every failure is ignored: a closed port takes neither step.
    port.setOutput(QStringLiteral("ATH\r"));
    port.setPortOpen(false);
}

void ModemDialer::Timer4_Timer() {
    modemTicks = qint16(modemTicks + 1);
    if (modemTicks > modemLimit) {
        modemStatus = 9;
        m_form.Timer4.setInterval(0);
    }
    if (Comm_buf.size() >= 2 && Comm_buf[0] == u'O' && Comm_buf[1] == u'K') {
        modemStatus = 1;
        m_form.Timer4.setInterval(0);
    }
}

void ModemDialer::MSComm1_OnComm() {
    if (m_form.MSComm1.CommEvent() == SerialPort::kEvReceive) {
        const QString input = m_form.MSComm1.Input();
        // Every LF goes, then every CR gets one: CR LF ends each line.
        QString text;
        text.reserve(input.size() * 2);
        for (const QChar c : input) {
            if (c == QChar(10)) continue;
            text += c;
            if (c == QChar(13)) text += QChar(10);
        }
        Comm_buf = text;
    }
    m_form.AppendMonitor(Comm_buf);
}

}  // namespace korvex
