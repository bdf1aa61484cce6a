#include "check/main_form.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "shared/event_line.h"
#include "shared/numbers.h"

namespace korvex {

namespace {

const QString kConnect = QStringLiteral("接　続");
const QString kDisconnect = QStringLiteral("切　断");

// The period in minutes, as whole seconds; none when the text is no number
// or the seconds do not fit the 32-bit count.
std::optional<qint32> periodSeconds(const QString& text) {
    bool ok = false;
    const double minutes = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(minutes)) return std::nullopt;
    const double seconds = std::nearbyint(minutes * 60.0);
    if (seconds < double(INT32_MIN) || seconds > double(INT32_MAX)) return std::nullopt;
    return qint32(seconds);
}

// The path as the request line carries it. A control character would end
// the line (CR, LF: a pasted path could add headers or a second request) or
// confuse the server's reading of it, so each goes out percent-encoded; the
// rest of the path goes out as typed.
QString requestTarget(const QString& path) {
    QString target;
    target.reserve(path.size());
    for (const QChar c : path) {
        if (c.category() != QChar::Other_Control) {
            target += c;
            continue;
        }
        for (const char byte : QString(c).toUtf8())
            target += u'%' + QString::number(uchar(byte), 16).rightJustified(2, u'0').toUpper();
    }
    return target;
}

QString stateText(int state) {
    switch (state) {
        case 0:
            return QStringLiteral(": クローズされました");
        case 3:
            return QStringLiteral(": 接続ペンディング中");
        case 4:
            return QStringLiteral(": ホスト名解決中");
        case 5:
            return QStringLiteral(": ホスト名解決終了");
        case 6:
            return QStringLiteral(": 接続処理中");
        case 7:
            return QStringLiteral(": 接続されました");
        case 8:
            return QStringLiteral(": 相手がクローズしようとしています");
        default:
            return QStringLiteral(": その他エラー");
    }
}

}  // namespace

MainForm::MainForm(const MainFormParts& parts, MainFormVariables& variables)
    : m_parts(parts),
      m_vars(variables),
      m_mail(parts, variables),
      m_modem(parts, variables),
      m_alarm(parts, variables, m_mail, m_modem) {
    m_parts.ConnBot.setOnClick([this] { ConnBot_Click(); });
    m_parts.EndBot.setOnClick([this] { endProgram(); });
    m_parts.optionBot.setOnClick([this] { openOptionForm(); });
    m_parts.connect_menu.setOnClick([this] { connect_menu_Click(); });
    m_parts.close_menu.setOnClick([this] { close_menu_Click(); });
    m_parts.end_menu.setOnClick([this] { endProgram(); });
    m_parts.set_opt_menu.setOnClick([this] { openOptionForm(); });
    m_parts.help_ver_menu.setOnClick([this] { help_ver_menu_Click(); });
    m_parts.AutoCheck.setOnClick([this] { AutoCheck_Click(); });
    m_parts.Mail_Check.setOnClick([this] { m_alarm.Mail_Check_Click(); });
    m_parts.Com_Check.setOnClick([this] { m_alarm.Com_Check_Click(); });
    m_parts.sendLine.setOnKeyPress([this](int& key) { sendLine_KeyPress(key); });
    m_parts.Timer1.setOnTimer([this] { Timer1_Timer(); });
    m_parts.Timer2.setOnTimer([this] { Timer2_Timer(); });
    m_parts.Timer3.setOnTimer([this] { m_mail.Timer3_Timer(); });
    m_parts.Timer4.setOnTimer([this] { m_modem.Timer4_Timer(); });
    // The check's answers are web pages in any encoding; the mail server's
    // replies stay UTF-8.
    m_parts.Winsock1.setTextDecoding(TextDecoding::WebPage);
    m_parts.Winsock1.setOnDataArrival([this](int n) { Winsock1_DataArrival(n); });
    m_parts.Winsock1.setOnError([this](int n, const QString& d) { Winsock1_Error(n, d); });
    m_parts.Winsock2.setOnDataArrival([this](int n) { m_mail.Winsock2_DataArrival(n); });
    m_parts.Winsock2.setOnError([this](int n, const QString& d) { m_mail.Winsock2_Error(n, d); });
    m_parts.MSComm1.setOnComm([this] { m_modem.MSComm1_OnComm(); });
}

// ---------------------------------------------------------------- main window

void MainForm::Form_Load() {
    m_vars.AppVersion = QStringLiteral("0.32");
    m_parts.Timer1.setInterval(500);
    m_parts.Timer2.setInterval(0);
    m_parts.Timer3.setInterval(0);
    m_parts.AutoCheck.setValue(0);
    m_parts.AutoSend.setValue(1);
    m_parts.close_menu.setEnabled(false);
    m_parts.checkTime.setEnabled(false);
    m_parts.sendLine.setEnabled(false);
    // ConnBot is never the default button: the widget is made so.
    m_parts.hostName.setText(QStringLiteral("www"));
    m_parts.checkURL.setText(QStringLiteral("/index.html"));
    m_vars.requestSent = 0;
    m_vars.errorFlag = 0;
    m_vars.quitFlag = 0;
    m_parts.recordEvent(QStringLiteral("program-start version=") +
                        event_line::field(m_vars.AppVersion));
}

void MainForm::endProgram() {
    m_vars.quitFlag = 1;
    m_modem.HangUpModem();
    recordCheckEnd(QStringLiteral("check-end how=program-end"));
    StopCheck();
    m_mail.CloseMailSocket();
    m_parts.recordEvent(QStringLiteral("program-end"));
    m_parts.main_form.unload();
    m_parts.processEnd.endProcess();
}

void MainForm::endAtOnce() {
    m_parts.recordEvent(QStringLiteral("program-end how=close-box"));
    m_parts.processEnd.endProcess();
}

void MainForm::openOptionForm() {
    m_parts.main_form.setEnabled(false);
    m_parts.forms.showOptionForm();
}

void MainForm::help_ver_menu_Click() {
    m_parts.main_form.setEnabled(false);
    m_parts.forms.showVerForm();
}

// ----------------------------------------------------------- check connection

void MainForm::StartCheck() {
    if (m_parts.hostName.text().isEmpty() || m_parts.hostPort.text().isEmpty()) {
        m_parts.messageBoxes.show(QStringLiteral("ホスト名とポート番号の入力は必須です"),
                                  QStringLiteral("Korvex Web Checker Error"), MessageIcon::None);
        return;
    }
    const int port = portFromText(m_parts.hostPort.text());
    if (port == 0) {
        m_parts.messageBoxes.show(
            QStringLiteral("ポート番号は 1 から 65535 までの数字で入力してください"),
            QStringLiteral("Korvex Web Checker Error"), MessageIcon::None);
        return;
    }
    m_vars.requestSent = 0;
    // A start can find the last connection still open (a periodic start with
    // nothing sent, or the menu after the button): that one is given up.
    if (m_parts.Winsock1.State() != 0) {
        recordCheckEnd(QStringLiteral("check-end how=replaced"));
        m_parts.Winsock1.Close();
    }
    m_parts.Winsock1.setProtocol(0);
    m_parts.Winsock1.setRemotePort(port);
    m_parts.Winsock1.setRemoteHost(m_parts.hostName.text());
    m_parts.monitorWin.setText(QString());
    m_parts.AppendMonitor(m_parts.stampedLine(QStringLiteral("サーバに接続します")));
    m_parts.AppendMonitor(QStringLiteral("HOST:") + m_parts.hostName.text() +
                          QStringLiteral(" PORT:") + m_parts.hostPort.text());
    m_parts.recordEvent(QStringLiteral("check-start"));
    m_checkRunning = true;
    m_checkConnectAt = m_parts.clock.currentDateTime();
    m_checkBytes = 0;
    m_parts.Winsock1.Connect();
    m_parts.ConnBot.setCaption(kDisconnect);
}

void MainForm::recordCheckEnd(const QString& event, const QString& errorLine) {
    if (!m_checkRunning) return;
    m_checkRunning = false;
    const double seconds = m_checkConnectAt.msecsTo(m_parts.clock.currentDateTime()) / 1000.0;
    QString line = event + QStringLiteral(" bytes=%1 seconds=%2")
                               .arg(m_checkBytes)
                               .arg(QString::number(seconds, 'f', 3));
    if (!errorLine.isEmpty()) line += u' ' + event_line::quoted(errorLine);
    m_parts.recordEvent(line);
}

void MainForm::StopCheck() {
    m_parts.sendLine.setEnabled(false);
    if (m_parts.Winsock1.State() != 0) m_parts.Winsock1.Close();
    m_parts.ConnBot.setCaption(kConnect);
    m_parts.close_menu.setEnabled(false);
    m_parts.connect_menu.setEnabled(true);
    if (m_vars.errorFlag == 1) {
        // The flag is taken before the alarm runs, not after: any other
        // StopCheck inside the alarm's waits (a later check ending well, the
        // disconnect button, program end) would else raise it a second time.
        m_vars.errorFlag = 0;
        m_alarm.RaiseAlarm(m_parts.ErrMsgWin.caption());
    }
}

void MainForm::SendHttpRequest() {
    m_parts.Winsock1.SendData(QStringLiteral("GET ") + requestTarget(m_parts.checkURL.text()) +
                              QStringLiteral(" HTTP/1.0") + kCrLf);
    m_parts.Winsock1.SendData(QStringLiteral("User-Agent: Korvex Checker/") + m_vars.AppVersion +
                              kCrLf);
    m_parts.Winsock1.SendData(kCrLf);
}

void MainForm::armPeriodicCheck() {
    m_vars.checkStart = qint32(roundHalfEven(m_parts.clock.secondsSinceMidnight()));
    m_vars.checkStartDay = m_parts.clock.dayNumber();
    m_parts.Timer2.setInterval(10000);
}

void MainForm::ConnBot_Click() {
    const QString caption = m_parts.ConnBot.caption();
    if (caption == kConnect) {
        m_parts.ErrMsgWin.setCaption(QString());
        if (m_parts.AutoCheck.value() == 1) armPeriodicCheck();
        StartCheck();
    } else if (caption == kDisconnect) {
        recordCheckEnd(QStringLiteral("check-end how=disconnected"));
        StopCheck();
    }
}

void MainForm::connect_menu_Click() {
    m_parts.connect_menu.setEnabled(false);
    m_parts.close_menu.setEnabled(true);
    m_vars.requestSent = 0;
    if (m_parts.AutoCheck.value() == 1) armPeriodicCheck();
    StartCheck();
}

void MainForm::close_menu_Click() {
    m_parts.close_menu.setEnabled(false);
    m_parts.connect_menu.setEnabled(true);
    recordCheckEnd(QStringLiteral("check-end how=disconnected"));
    StopCheck();
}

void MainForm::Timer1_Timer() {
    const qint16 state = qint16(m_parts.Winsock1.State());
    m_parts.socketMon.setForeColor(state == 7 || state == 8 ? kRed : kBlue);
    m_parts.socketMon.setCaption(QString::number(state) + stateText(state));
    switch (state) {
        case 0:
        case 3:
        case 4:
        case 5:
        case 6:
            break;
        case 7:
            m_parts.sendLine.setEnabled(true);
            if (m_parts.AutoSend.value() == 1 && m_vars.requestSent == 0) {
                SendHttpRequest();
                m_vars.requestSent = 1;
            }
            break;
        case 8:
            m_parts.AppendMonitor(
                m_parts.stampedLine(QStringLiteral("サーバへの接続を切断します")));
            recordCheckEnd(QStringLiteral("check-end how=closed"));
            StopCheck();
            break;
        default:
            recordCheckEnd(QStringLiteral("check-end how=socket-state-") + QString::number(state));
            StopCheck();
            break;
    }
}

void MainForm::Winsock1_DataArrival(int bytesTotal) {
    m_checkBytes += bytesTotal;
    m_vars.httpBuf = m_parts.Winsock1.GetData();
    m_parts.AppendMonitor(m_vars.httpBuf);
}

void MainForm::Winsock1_Error(int number, const QString& description) {
    m_parts.ErrMsgWin.setCaption(QStringLiteral("(1) ") + QString::number(qint16(number)) +
                                 description);
    recordCheckEnd(QStringLiteral("check-failed"), m_parts.ErrMsgWin.caption());
    m_vars.errorFlag = 1;
    StopCheck();
}

// --------------------------------------------- periodic check and command line

void MainForm::AutoCheck_Click() {
    if (m_parts.AutoCheck.value() == 1) {
        m_parts.checkTime.setEnabled(true);
    } else {
        m_parts.Timer2.setInterval(0);
        m_parts.checkTime.setEnabled(false);
    }
}

void MainForm::Timer2_Timer() {
    const qint32 now = qint32(roundHalfEven(m_parts.clock.secondsSinceMidnight()));
    // The clock starts again at midnight; whole days since the start count on,
    // so a period whose end falls after midnight is still reached.
    const qint64 elapsed =
        (m_parts.clock.dayNumber() - m_vars.checkStartDay) * 86400 + now - m_vars.checkStart;
    m_vars.elapsedSec = qint32(std::clamp<qint64>(elapsed, INT32_MIN, INT32_MAX));
    const std::optional<qint32> limit = periodSeconds(m_parts.checkTime.text());
    // Without a usable period the series stays armed: a corrected text
    // takes effect at the next tick.
    if (!limit) return;
    if (m_vars.elapsedSec >= *limit) {
        m_vars.checkStart = qint32(roundHalfEven(m_parts.clock.secondsSinceMidnight()));
        m_vars.checkStartDay = m_parts.clock.dayNumber();
        if (endOverdueCheck() && m_parts.Winsock1.State() != 0) {
            // A check was started by hand during the alarm; it stands.
            return;
        }
        StartCheck();
    }
}

bool MainForm::endOverdueCheck() {
    // The operator's own session (nothing sent by the program) is theirs to
    // end; it gives way to the next check as before.
    if (m_parts.AutoSend.value() != 1) return false;
    QString description;
    switch (m_parts.Winsock1.State()) {
        case 3:
        case TcpClient::kResolving:
        case TcpClient::kResolved:
        case TcpClient::kConnecting:
            description = QStringLiteral("No connection before the next check");
            break;
        case TcpClient::kConnected:
            if (m_vars.requestSent != 1) return false;
            description = QStringLiteral("No complete answer before the next check");
            break;
        default:
            return false;
    }
    Winsock1_Error(TcpClient::kTimedOut, description);
    return true;
}

void MainForm::sendLine_KeyPress(int& keyAscii) {
    if (keyAscii != 13) return;
    keyAscii = 0;
    // Between the server's close and the next poll the box is still enabled;
    // a line typed then stays in the box instead of going nowhere.
    if (m_parts.Winsock1.State() != TcpClient::kConnected) return;
    m_parts.Winsock1.SendData(m_parts.sendLine.text() + kCrLf);
    m_parts.sendLine.setText(QString());
}

}  // namespace korvex
