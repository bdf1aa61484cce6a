#include "alarm/error_mail.h"

#include <optional>

#include "alarm/mail_format.h"
#include "check/main_form.h"
#include "check/port_text.h"
#include "settings/settings_schema.h"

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

// A body line as it travels: one line, and a leading dot doubled so that it
// cannot end the data (RFC 5321, 4.5.2).
QString BodyLine(const QString& text) {
    QString line = OneLine(text);
    if (line.startsWith(u'.')) line.prepend(u'.');
    return line + kCrLf;
}

struct SettingFault {
    QString description;  // after the number on the error line
    QString line;         // the monitor's reason, in full
};

// A setting the server would take for more than it is: a line break would
// add commands or header lines of its own, an address longer than a mail
// path holds is refused by the peer or cut. Empty when all can be sent.
std::optional<SettingFault> CheckSettings(const QString& server, const QString& mailTo,
                                          const QString& mailFrom) {
    const QString notSent = QStringLiteral("。メールを送信しません。");
    struct Setting {
        QString caption;
        const QString& text;
        bool address;
    };
    const Setting settings[] = {{QStringLiteral("SMTP Server"), server, false},
                                {QStringLiteral("宛先(To:)"), mailTo, true},
                                {QStringLiteral("送信元(From:)"), mailFrom, true}};
    for (const Setting& s : settings) {
        if (HasLineBreak(s.text)) {
            return SettingFault{
                QStringLiteral("Line break in the mail settings"),
                s.caption + QStringLiteral("の設定に改行が含まれています") + notSent};
        }
        if (s.address && s.text.size() > settings::kMaxMailAddressLength) {
            return SettingFault{
                QStringLiteral("Mail address too long"),
                s.caption +
                    QStringLiteral("のメールアドレスが長すぎます(%1文字、%2文字まで)")
                        .arg(s.text.size())
                        .arg(settings::kMaxMailAddressLength) +
                    notSent};
        }
    }
    return std::nullopt;
}

}  // namespace

ErrorMail::ErrorMail(MainForm& form) : m_form(form) {}

void ErrorMail::SendErrorMail(const QString& alarmText, const QStringList& notes) {
    mailBody = alarmText;
    mailNotes = notes;
    qint16 flag = 0;
    QString server, port, mailTo, mailFrom;
    m_form.LoadMailSettings(flag, server, port, mailTo, mailFrom);
    if (flag == 1) return;
    StartMailDialogue(server, port, mailTo, mailFrom);
}

void ErrorMail::StartMailDialogue(const QString& server, const QString& port, const QString& mailTo,
                                  const QString& mailFrom) {
    const int portNumber = PortFromText(port);
    if (portNumber == 0) {
        FailMail(kInvalidArgument, QStringLiteral("Invalid mail port number"));
        return;
    }
    // Refused like a port that is not one, before anything is connected.
    if (const auto fault = CheckSettings(server, mailTo, mailFrom)) {
        FailMail(kInvalidArgument, fault->description);
        m_form.AppendMonitor(fault->line);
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
    const QString subject = OneLine(m_form.hostName.text()) + QStringLiteral(" Web Server Error");
    bool eightBit = mail_format::HasNonAscii(subject) || mail_format::HasNonAscii(mailBody);
    for (const QString& note : mailNotes) eightBit = eightBit || mail_format::HasNonAscii(note);
    const QDateTime now = m_form.clock.currentDateTime();

    socket.SendData(
        QStringLiteral("Subject: ") +
        (mail_format::HasNonAscii(subject) ? mail_format::EncodedWords(subject) : subject) + kCrLf);
    socket.SendData(QStringLiteral("From: ") + mailFromAddr + kCrLf);
    socket.SendData(QStringLiteral("To: ") + mailToAddr + kCrLf);
    socket.SendData(QStringLiteral("X-Mailer: Korvex Checker/") + m_form.AppVersion + kCrLf);
    // Relays reject or bin a mail without them (RFC 5322, 3.6).
    socket.SendData(QStringLiteral("Date: ") + mail_format::Date(now) + kCrLf);
    socket.SendData(QStringLiteral("Message-ID: ") + mail_format::MessageId(now, mailFromAddr) +
                    kCrLf);
    if (eightBit) {
        // Without them a reader takes the bytes for US-ASCII (RFC 2045).
        socket.SendData(QStringLiteral("MIME-Version: 1.0") + kCrLf);
        socket.SendData(QStringLiteral("Content-Type: text/plain; charset=UTF-8") + kCrLf);
        socket.SendData(QStringLiteral("Content-Transfer-Encoding: 8bit") + kCrLf);
    }
    socket.SendData(kCrLf);
    // The alarm text is one line whatever it holds; an alarm that stands for
    // several failures lists them after an empty line.
    socket.SendData(BodyLine(mailBody));
    if (!mailNotes.isEmpty()) {
        socket.SendData(kCrLf);
        for (const QString& note : mailNotes) socket.SendData(BodyLine(note));
    }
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
