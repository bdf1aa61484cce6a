#include "alarm/error_mail.h"

#include "check/main_form.h"
#include "check/port_text.h"

namespace korvex {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// What Winsock reports for an argument it cannot use.
constexpr int kInvalidArgument = 10022;

bool HasLineBreak(const QString& text) {
    return text.contains(u'\r') || text.contains(u'\n');
}

// SMTP is line-oriented: a line break inside a text would start a header or
// command of its own, so a text that must stay one line gets blanks instead.
QString OneLine(QString text) {
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

}  // namespace

ErrorMail::ErrorMail(MainForm& form) : m_form(form) {}

void ErrorMail::SendErrorMail(const QString& alarmText) {
    mailBody = alarmText;
    qint16 flag = 0;
    QString server, port, mailTo, mailFrom;
    m_form.LoadMailSettings(flag, server, port, mailTo, mailFrom);
    if (flag == 1) return;
    StartMailDialogue(server, port, mailTo, mailFrom);
}

void ErrorMail::StartMailDialogue(const QString& server, const QString& port, const QString& mailTo,
                                  const QString& mailFrom) {
    // The server and the addresses go into commands and header lines as they
    // are; one holding a line break would add lines of its own, so it is
    // refused like a port that is not one, before anything is connected.
    const int portNumber = PortFromText(port);
    if (portNumber == 0) {
        FailMail(kInvalidArgument, QStringLiteral("Invalid mail port number"));
        return;
    }
    if (HasLineBreak(server) || HasLineBreak(mailTo) || HasLineBreak(mailFrom)) {
        FailMail(kInvalidArgument, QStringLiteral("Line break in the mail settings"));
        return;
    }
    m_form.Winsock2.setProtocol(0);
    m_form.Winsock2.setRemoteHost(server);
    m_form.Winsock2.setRemotePort(portNumber);
    mailToAddr = mailTo;
    mailFromAddr = mailFrom;
    smtpStep = 0;
    m_dataAccepted = false;
    m_form.Timer3.setInterval(500);
    ConnectMailServer();
}

void ErrorMail::ConnectMailServer() {
    CloseMailSocket();
    m_form.AppendMonitor(QStringLiteral("エラー情報をメールします(") + m_form.DateTimeStamp() +
                         QStringLiteral(")"));
    m_form.AppendMonitor(QStringLiteral("HOST:") + m_form.Winsock2.RemoteHost() +
                         QStringLiteral(" PORT:") + QString::number(m_form.Winsock2.RemotePort()));
    m_form.Winsock2.Connect();
}

void ErrorMail::CloseMailSocket() {
    if (m_form.Winsock2.State() != 0) m_form.Winsock2.Close();
}

void ErrorMail::ParseReplyCode() {
    const qsizetype p = smtpText.indexOf(u' ') + 1;
    const qsizetype n = p - 1;
    if (n > 1) replyCode = smtpText.left(n);
}

void ErrorMail::Timer3_Timer() {
    TcpClient& socket = m_form.Winsock2;
    if (socket.State() == 0) {
        CloseMailSocket();
        m_form.Timer3.setInterval(0);
    }
    if (socket.State() != TcpClient::kConnected) return;

    // replyCode is cleared by the step that uses it, so at most one step is
    // taken per tick.
    switch (smtpStep) {
        case 0:
            if (replyCode != QStringLiteral("220")) return;
            replyCode.clear();
            smtpStep = 1;
            socket.SendData(QStringLiteral("HELO ") + socket.RemoteHost() + kCrLf);
            break;
        case 1:
            if (replyCode != QStringLiteral("250")) return;
            replyCode.clear();
            smtpStep = 2;
            socket.SendData(QStringLiteral("MAIL FROM:<") + mailFromAddr + QStringLiteral(">") +
                            kCrLf);
            break;
        case 2:
            if (replyCode != QStringLiteral("250")) return;
            replyCode.clear();
            smtpStep = 3;
            socket.SendData(QStringLiteral("RCPT TO:<") + mailToAddr + QStringLiteral(">") + kCrLf);
            break;
        case 3:
            if (replyCode != QStringLiteral("250")) return;
            replyCode.clear();
            smtpStep = 4;
            socket.SendData(QStringLiteral("DATA") + kCrLf);
            break;
        case 4:
            if (replyCode != QStringLiteral("354")) return;
            replyCode.clear();
            smtpStep = 5;
            m_dataAccepted = false;
            SendMessageLines();
            break;
        case 5:
            // The mail is accepted once its "250" has come, even when the
            // server's answer to the trailing empty line came after it.
            if (replyCode != QStringLiteral("250") && !m_dataAccepted) return;
            replyCode.clear();
            smtpStep = 6;
            socket.SendData(QStringLiteral("QUIT") + kCrLf);
            m_form.AppendMonitor(QStringLiteral("メールの送信が終了しました(") +
                                 m_form.DateTimeStamp() + QStringLiteral(")"));
            CloseMailSocket();
            m_form.Timer3.setInterval(0);
            break;
        default:
            break;
    }
}

void ErrorMail::SendMessageLines() {
    TcpClient& socket = m_form.Winsock2;
    socket.SendData(QStringLiteral("Subject: ") + OneLine(m_form.hostName.text()) +
                    QStringLiteral(" Web Server Error") + kCrLf);
    socket.SendData(QStringLiteral("From: ") + mailFromAddr + kCrLf);
    socket.SendData(QStringLiteral("To: ") + mailToAddr + kCrLf);
    socket.SendData(QStringLiteral("X-Mailer: Korvex Checker/") + m_form.AppVersion + kCrLf);
    socket.SendData(kCrLf);
    // One body line, whatever the alarm text holds; a leading dot is doubled
    // so that the line cannot end the data.
    QString body = OneLine(mailBody);
    if (body.startsWith(u'.')) body.prepend(u'.');
    socket.SendData(body + kCrLf);
    socket.SendData(kCrLf);
    socket.SendData(QStringLiteral(".") + kCrLf);
    socket.SendData(kCrLf);
}

void ErrorMail::Winsock2_DataArrival(int bytesTotal) {
    Q_UNUSED(bytesTotal);
    smtpBuf = m_form.Winsock2.GetData();
    smtpText = smtpBuf;
    if (smtpText.isEmpty()) return;
    ParseReplyCode();
    if (smtpStep == 5 && replyCode == QStringLiteral("250")) m_dataAccepted = true;
}

void ErrorMail::Winsock2_Error(int number, const QString& description) {
    FailMail(number, description);
}

void ErrorMail::FailMail(int number, const QString& description) {
    m_form.ErrMsgWin.setCaption(QStringLiteral("(2) ") + QString::number(qint16(number)) +
                                description);
    m_form.AppendMonitor(QStringLiteral("メール送信に失敗しました(") + m_form.DateTimeStamp() +
                         QStringLiteral(")"));
    CloseMailSocket();
}

}  // namespace korvex
