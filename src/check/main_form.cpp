#include "check/main_form.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "alarm/alarm_dispatch.h"
#include "alarm/error_mail.h"
#include "alarm/modem_dialer.h"
#include "check/port_text.h"
#include "settings/settings_readers.h"

namespace korvex {

namespace {

const QString kConnect = QStringLiteral("接　続");
const QString kDisconnect = QStringLiteral("切　断");
const QString kCrLf = QStringLiteral("\r\n");
constexpr Rgb kBlue = MakeRgb(0, 0, 255);
constexpr Rgb kRed = MakeRgb(255, 0, 0);

// The period in minutes, as whole seconds; none when the text is no number
// or the seconds do not fit the 32-bit count.
std::optional<qint32> PeriodSeconds(const QString& text) {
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
QString RequestTarget(const QString& path) {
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

}  // namespace

qint64 RoundHalfEven(double value) {
    return qint64(std::nearbyint(value));
}

MainForm::MainForm(const MainFormControls& c, const MainFormServices& s)
    : main_form(*c.main_form),
      hostName(*c.hostName),
      checkURL(*c.checkURL),
      hostPort(*c.hostPort),
      checkTime(*c.checkTime),
      AutoCheck(*c.AutoCheck),
      AutoSend(*c.AutoSend),
      Beep_Check(*c.Beep_Check),
      Pop_Check(*c.Pop_Check),
      Mail_Check(*c.Mail_Check),
      Com_Check(*c.Com_Check),
      socketMon(*c.socketMon),
      ErrMsgWin(*c.ErrMsgWin),
      monitorWin(*c.monitorWin),
      sendLine(*c.sendLine),
      optionBot(*c.optionBot),
      EndBot(*c.EndBot),
      ConnBot(*c.ConnBot),
      connect_menu(*c.connect_menu),
      close_menu(*c.close_menu),
      end_menu(*c.end_menu),
      set_opt_menu(*c.set_opt_menu),
      help_ver_menu(*c.help_ver_menu),
      Timer1(*c.Timer1),
      Timer2(*c.Timer2),
      Timer3(*c.Timer3),
      Timer4(*c.Timer4),
      Winsock1(*c.Winsock1),
      Winsock2(*c.Winsock2),
      MSComm1(*c.MSComm1),
      clock(*s.clock),
      messageBoxes(*s.messageBoxes),
      sound(*s.sound),
      yield(*s.yield),
      processEnd(*s.processEnd),
      forms(*s.forms),
      registry(*s.registry),
      notifier(*s.notifier),
      m_settings(std::make_unique<SettingsReaders>(registry, messageBoxes)),
      m_alarm(std::make_unique<AlarmDispatch>(*this)),
      m_mail(std::make_unique<ErrorMail>(*this)),
      m_modem(std::make_unique<ModemDialer>(*this)) {
    ConnBot.setOnClick([this] { ConnBot_Click(); });
    EndBot.setOnClick([this] { EndProgram(); });
    optionBot.setOnClick([this] { OpenOptionForm(); });
    connect_menu.setOnClick([this] { connect_menu_Click(); });
    close_menu.setOnClick([this] { close_menu_Click(); });
    end_menu.setOnClick([this] { EndProgram(); });
    set_opt_menu.setOnClick([this] { OpenOptionForm(); });
    help_ver_menu.setOnClick([this] { help_ver_menu_Click(); });
    AutoCheck.setOnClick([this] { AutoCheck_Click(); });
    Mail_Check.setOnClick([this] { m_alarm->Mail_Check_Click(); });
    Com_Check.setOnClick([this] { m_alarm->Com_Check_Click(); });
    sendLine.setOnKeyPress([this](int& key) { sendLine_KeyPress(key); });
    Timer1.setOnTimer([this] { Timer1_Timer(); });
    Timer2.setOnTimer([this] { Timer2_Timer(); });
    Timer3.setOnTimer([this] { m_mail->Timer3_Timer(); });
    Timer4.setOnTimer([this] { m_modem->Timer4_Timer(); });
    // The check's answers are web pages in any encoding; the mail server's
    // replies stay UTF-8.
    Winsock1.setTextDecoding(TextDecoding::WebPage);
    Winsock1.setOnDataArrival([this](int n) { Winsock1_DataArrival(n); });
    Winsock1.setOnError([this](int n, const QString& d) { Winsock1_Error(n, d); });
    Winsock2.setOnDataArrival([this](int n) { m_mail->Winsock2_DataArrival(n); });
    Winsock2.setOnError([this](int n, const QString& d) { m_mail->Winsock2_Error(n, d); });
    MSComm1.setOnComm([this] { m_modem->MSComm1_OnComm(); });
}

MainForm::~MainForm() = default;

// ---------------------------------------------------------------- main window

void MainForm::Form_Load() {
    AppVersion = QStringLiteral("0.32");
    Timer1.setInterval(500);
    Timer2.setInterval(0);
    Timer3.setInterval(0);
    AutoCheck.setValue(0);
    AutoSend.setValue(1);
    close_menu.setEnabled(false);
    checkTime.setEnabled(false);
    sendLine.setEnabled(false);
    // ConnBot is never the default button: the widget is made so.
    hostName.setText(QStringLiteral("www"));
    checkURL.setText(QStringLiteral("/index.html"));
    requestSent = 0;
    errorFlag = 0;
    quitFlag = 0;
}

void MainForm::AppendMonitor(const QString& text) {
    // Appending in place instead of rewriting the whole pane keeps a long
    // answer from costing the square of its size; the result is the same.
    monitorWin.appendAtEnd(text + kCrLf);
}

QString MainForm::DateTimeStamp() const {
    return clock.dateTimeStamp();
}

void MainForm::EndProgram() {
    quitFlag = 1;
    m_modem->HangUpModem();
    StopCheck();
    m_mail->CloseMailSocket();
    main_form.unload();
    processEnd.endProcess();
}

void MainForm::OpenOptionForm() {
    main_form.setEnabled(false);
    forms.showOptionForm();
}

void MainForm::help_ver_menu_Click() {
    main_form.setEnabled(false);
    forms.showVerForm();
}

// ----------------------------------------------------------- check connection

void MainForm::StartCheck() {
    if (hostName.text().isEmpty() || hostPort.text().isEmpty()) {
        messageBoxes.show(QStringLiteral("ホスト名とポート番号の入力は必須です"),
                          QStringLiteral("Korvex Web Checker Error"), MessageIcon::None);
        return;
    }
    const int port = PortFromText(hostPort.text());
    if (port == 0) {
        messageBoxes.show(QStringLiteral("ポート番号は 1 から 65535 までの数字で入力してください"),
                          QStringLiteral("Korvex Web Checker Error"), MessageIcon::None);
        return;
    }
    requestSent = 0;
    // A start can find the last connection still open (a periodic start with
    // nothing sent, or the menu after the button): that one is given up.
    if (Winsock1.State() != 0) Winsock1.Close();
    Winsock1.setProtocol(0);
    Winsock1.setRemotePort(port);
    Winsock1.setRemoteHost(hostName.text());
    monitorWin.setText(QString());
    AppendMonitor(QStringLiteral("サーバに接続します(") + DateTimeStamp() + QStringLiteral(")"));
    AppendMonitor(QStringLiteral("HOST:") + hostName.text() + QStringLiteral(" PORT:") +
                  hostPort.text());
    Winsock1.Connect();
    ConnBot.setCaption(kDisconnect);
}

void MainForm::StopCheck() {
    sendLine.setEnabled(false);
    if (Winsock1.State() != 0) Winsock1.Close();
    ConnBot.setCaption(kConnect);
    close_menu.setEnabled(false);
    connect_menu.setEnabled(true);
    if (errorFlag == 1) {
        // The flag is taken before the alarm runs, not after: any other
        // StopCheck inside the alarm's waits (a later check ending well, the
        // disconnect button, program end) would else raise it a second time.
        errorFlag = 0;
        m_alarm->RaiseAlarm(ErrMsgWin.caption());
    }
}

void MainForm::SendHttpRequest() {
    Winsock1.SendData(QStringLiteral("GET ") + RequestTarget(checkURL.text()) +
                      QStringLiteral(" HTTP/1.0") + kCrLf);
    Winsock1.SendData(QStringLiteral("User-Agent: Korvex Checker/") + AppVersion + kCrLf);
    Winsock1.SendData(kCrLf);
}

void MainForm::ArmPeriodicCheck() {
    checkStart = qint32(RoundHalfEven(clock.secondsSinceMidnight()));
    checkStartDay = clock.dayNumber();
    Timer2.setInterval(10000);
}

void MainForm::ConnBot_Click() {
    const QString caption = ConnBot.caption();
    if (caption == kConnect) {
        ErrMsgWin.setCaption(QString());
        if (AutoCheck.value() == 1) ArmPeriodicCheck();
        StartCheck();
    } else if (caption == kDisconnect) {
        StopCheck();
    }
}

void MainForm::connect_menu_Click() {
    connect_menu.setEnabled(false);
    close_menu.setEnabled(true);
    requestSent = 0;
    if (AutoCheck.value() == 1) ArmPeriodicCheck();
    StartCheck();
}

void MainForm::close_menu_Click() {
    close_menu.setEnabled(false);
    connect_menu.setEnabled(true);
    StopCheck();
}

QString MainForm::StateText(int state) {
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

void MainForm::Timer1_Timer() {
    const qint16 state = qint16(Winsock1.State());
    socketMon.setForeColor(state == 7 || state == 8 ? kRed : kBlue);
    socketMon.setCaption(QString::number(state) + StateText(state));
    switch (state) {
        case 0:
        case 3:
        case 4:
        case 5:
        case 6:
            break;
        case 7:
            sendLine.setEnabled(true);
            if (AutoSend.value() == 1 && requestSent == 0) {
                SendHttpRequest();
                requestSent = 1;
            }
            break;
        case 8:
            AppendMonitor(QStringLiteral("サーバへの接続を切断します(") + DateTimeStamp() +
                          QStringLiteral(")"));
            StopCheck();
            break;
        default:
            StopCheck();
            break;
    }
}

void MainForm::Winsock1_DataArrival(int bytesTotal) {
    Q_UNUSED(bytesTotal);
    httpBuf = Winsock1.GetData();
    AppendMonitor(httpBuf);
}

void MainForm::Winsock1_Error(int number, const QString& description) {
    ErrMsgWin.setCaption(QStringLiteral("(1) ") + QString::number(qint16(number)) + description);
    errorFlag = 1;
    StopCheck();
}

// --------------------------------------------- periodic check and command line

void MainForm::AutoCheck_Click() {
    if (AutoCheck.value() == 1) {
        checkTime.setEnabled(true);
    } else {
        Timer2.setInterval(0);
        checkTime.setEnabled(false);
    }
}

void MainForm::Timer2_Timer() {
    const qint32 now = qint32(RoundHalfEven(clock.secondsSinceMidnight()));
    // The clock starts again at midnight; whole days since the start count on,
    // so a period whose end falls after midnight is still reached.
    const qint64 elapsed = (clock.dayNumber() - checkStartDay) * 86400 + now - checkStart;
    elapsedSec = qint32(std::clamp<qint64>(elapsed, INT32_MIN, INT32_MAX));
    const std::optional<qint32> limit = PeriodSeconds(checkTime.text());
    // Without a usable period the series stays armed: a corrected text
    // takes effect at the next tick.
    if (!limit) return;
    if (elapsedSec >= *limit) {
        checkStart = qint32(RoundHalfEven(clock.secondsSinceMidnight()));
        checkStartDay = clock.dayNumber();
        if (EndOverdueCheck() && Winsock1.State() != 0) {
            // A check was started by hand during the alarm; it stands.
            return;
        }
        StartCheck();
    }
}

bool MainForm::EndOverdueCheck() {
    // The operator's own session (nothing sent by the program) is theirs to
    // end; it gives way to the next check as before.
    if (AutoSend.value() != 1) return false;
    QString description;
    switch (Winsock1.State()) {
        case 3:
        case TcpClient::kResolving:
        case TcpClient::kResolved:
        case TcpClient::kConnecting:
            description = QStringLiteral("No connection before the next check");
            break;
        case TcpClient::kConnected:
            if (requestSent != 1) return false;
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
    if (Winsock1.State() != TcpClient::kConnected) return;
    Winsock1.SendData(sendLine.text() + kCrLf);
    sendLine.setText(QString());
}

// ------------------------------------------------------------ settings readers

void MainForm::LoadMailSettings(qint16& flag, QString& server, QString& port, QString& mailTo,
                                QString& mailFrom) {
    m_settings->LoadMailSettings(flag, server, port, mailTo, mailFrom);
}

void MainForm::LoadModemSettings(qint16& flag, QString& comNum, QString& comSpeed, QString& initAt,
                                 QString& cmdMode, QString& telNum, QString& sendMsg) {
    m_settings->LoadModemSettings(flag, comNum, comSpeed, initAt, cmdMode, telNum, sendMsg);
}

void MainForm::ShowRegistryError(qint32 status) {
    m_settings->ShowRegistryError(status);
}

}  // namespace korvex
