#include "alarm/error_mail.h"

#include <optional>

#include "alarm/mail_format.h"
#include "settings/settings_readers.h"
#include "settings/settings_schema.h"
#include "shared/event_line.h"
#include "shared/numbers.h"

namespace korvex {

namespace {

// What Winsock reports for an argument it cannot use.
constexpr int kInvalidArgument = 10022;

// The step a dialogue stands at, by what it last sent: smtpStep 0 is the
// connect and the wait for the greeting, 5 the message's data.
QString stepName(qint16 step) {
    static const char* const names[] = {"connect", "HELO",    "MAIL", "RCPT",
                                        "DATA",    "message", "QUIT"};
    if (step < 0 || step > 6) return QString::number(step);
    return QString::fromLatin1(names[step]);
}

const QString kSettingsStep = QStringLiteral("settings");

// 4xx and 5xx: the server says no to the step (RFC 5321, 4.2.1); also the
// first line of a reply that runs on ("550-...").
bool isRefusal(const QString& replyCode) {
    return replyCode.size() >= 3 && (replyCode[0] == u'4' || replyCode[0] == u'5') &&
           replyCode[1].isDigit() && replyCode[2].isDigit();
}

bool hasLineBreak(const QString& text) {
    return text.contains(u'\r') || text.contains(u'\n');
}

// SMTP is line-oriented: a line break inside a text would start a header or
// command of its own, so a text that must stay one line gets blanks instead.
QString oneLine(QString text) {
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

// A body line as it travels: one line, and a leading dot doubled so that it
// cannot end the data (RFC 5321, 4.5.2).
QString bodyLine(const QString& text) {
    QString line = oneLine(text);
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
std::optional<SettingFault> checkSettings(const QString& server, const QString& mailTo,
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
        if (hasLineBreak(s.text)) {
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

ErrorMail::ErrorMail(const MainFormParts& parts, MainFormVariables& variables)
    : m_parts(parts), m_vars(variables) {}

void ErrorMail::SendErrorMail(const QString& alarmText, const QStringList& notes) {
    m_vars.mailBody = alarmText;
    m_vars.mailNotes = notes;
    const MailSettings mail = LoadMailSettings(m_parts.registry, m_parts.messageBoxes);
    if (mail.missing || mail.unreadable) {
        m_parts.recordEvent(QStringLiteral("mail-failed step=settings ") +
                            event_line::quoted(QStringLiteral("Mail settings incomplete")));
        return;
    }
    StartMailDialogue(mail.server, mail.port, mail.mailTo, mail.mailFrom);
}

void ErrorMail::StartMailDialogue(const QString& server, const QString& port, const QString& mailTo,
                                  const QString& mailFrom) {
    // The stalled one's line comes before this mail's own.
    recordGivenUp();
    const int portNumber = portFromText(port);
    if (portNumber == 0) {
        failMail(kInvalidArgument, QStringLiteral("Invalid mail port number"), kSettingsStep);
        return;
    }
    // Refused like a port that is not one, before anything is connected.
    if (const auto fault = checkSettings(server, mailTo, mailFrom)) {
        failMail(kInvalidArgument, fault->description, kSettingsStep);
        m_parts.AppendMonitor(fault->line);
        return;
    }
    m_parts.Winsock2.setProtocol(0);
    m_parts.Winsock2.setRemoteHost(server);
    m_parts.Winsock2.setRemotePort(portNumber);
    m_vars.mailToAddr = mailTo;
    m_vars.mailFromAddr = mailFrom;
    m_vars.smtpStep = 0;
    m_dataAccepted = false;
    m_parts.Timer3.setInterval(500);
    ConnectMailServer();
}

void ErrorMail::ConnectMailServer() {
    CloseMailSocket();
    m_parts.AppendMonitor(m_parts.stampedLine(QStringLiteral("エラー情報をメールします")));
    m_parts.AppendMonitor(QStringLiteral("HOST:") + m_parts.Winsock2.RemoteHost() +
                          QStringLiteral(" PORT:") +
                          QString::number(m_parts.Winsock2.RemotePort()));
    m_dialogue = Dialogue::UnderWay;
    m_parts.Winsock2.Connect();
}

void ErrorMail::CloseMailSocket() {
    recordGivenUp();
    if (m_parts.Winsock2.State() != 0) m_parts.Winsock2.Close();
}

void ErrorMail::recordGivenUp() {
    if (m_dialogue == Dialogue::UnderWay) {
        QString event = QStringLiteral("mail-given-up step=") + stepName(m_vars.smtpStep);
        if (!m_vars.replyCode.isEmpty())
            event += QStringLiteral(" reply=") + event_line::field(m_vars.replyCode);
        m_parts.recordEvent(event);
    }
    m_dialogue = Dialogue::None;
}

void ErrorMail::ParseReplyCode() {
    const qsizetype p = m_vars.smtpText.indexOf(u' ') + 1;
    const qsizetype n = p - 1;
    if (n > 1) m_vars.replyCode = m_vars.smtpText.left(n);
}

void ErrorMail::Timer3_Timer() {
    TcpClient& socket = m_parts.Winsock2;
    if (socket.State() == 0) {
        CloseMailSocket();
        m_parts.Timer3.setInterval(0);
    }
    if (socket.State() != TcpClient::kConnected) return;

    // replyCode is cleared by the step that uses it, so at most one step is
    // taken per tick.
    switch (m_vars.smtpStep) {
        case 0:
            if (m_vars.replyCode != QStringLiteral("220")) return;
            m_vars.replyCode.clear();
            m_vars.smtpStep = 1;
            socket.SendData(QStringLiteral("HELO ") + socket.RemoteHost() + kCrLf);
            break;
        case 1:
            if (m_vars.replyCode != QStringLiteral("250")) return;
            m_vars.replyCode.clear();
            m_vars.smtpStep = 2;
            socket.SendData(QStringLiteral("MAIL FROM:<") + m_vars.mailFromAddr +
                            QStringLiteral(">") + kCrLf);
            break;
        case 2:
            if (m_vars.replyCode != QStringLiteral("250")) return;
            m_vars.replyCode.clear();
            m_vars.smtpStep = 3;
            socket.SendData(QStringLiteral("RCPT TO:<") + m_vars.mailToAddr + QStringLiteral(">") +
                            kCrLf);
            break;
        case 3:
            if (m_vars.replyCode != QStringLiteral("250")) return;
            m_vars.replyCode.clear();
            m_vars.smtpStep = 4;
            socket.SendData(QStringLiteral("DATA") + kCrLf);
            break;
        case 4:
            if (m_vars.replyCode != QStringLiteral("354")) return;
            m_vars.replyCode.clear();
            m_vars.smtpStep = 5;
            m_dataAccepted = false;
            sendMessageLines();
            break;
        case 5:
            // The mail is accepted once its "250" has come, even when the
            // server's answer to the trailing empty line came after it.
            if (m_vars.replyCode != QStringLiteral("250") && !m_dataAccepted) return;
            m_vars.replyCode.clear();
            m_vars.smtpStep = 6;
            socket.SendData(QStringLiteral("QUIT") + kCrLf);
            m_parts.AppendMonitor(
                m_parts.stampedLine(QStringLiteral("メールの送信が終了しました")));
            CloseMailSocket();
            m_parts.Timer3.setInterval(0);
            break;
        default:
            break;
    }
}

void ErrorMail::sendMessageLines() {
    TcpClient& socket = m_parts.Winsock2;
    const QString subject = oneLine(m_parts.hostName.text()) + QStringLiteral(" Web Server Error");
    bool eightBit = mail_format::hasNonAscii(subject) || mail_format::hasNonAscii(m_vars.mailBody);
    for (const QString& note : m_vars.mailNotes)
        eightBit = eightBit || mail_format::hasNonAscii(note);
    const QDateTime now = m_parts.clock.currentDateTime();

    socket.SendData(
        QStringLiteral("Subject: ") +
        (mail_format::hasNonAscii(subject) ? mail_format::encodedWords(subject) : subject) + kCrLf);
    socket.SendData(QStringLiteral("From: ") + m_vars.mailFromAddr + kCrLf);
    socket.SendData(QStringLiteral("To: ") + m_vars.mailToAddr + kCrLf);
    socket.SendData(QStringLiteral("X-Mailer: Korvex Checker/") + m_vars.AppVersion + kCrLf);
    // Relays reject or bin a mail without them (RFC 5322, 3.6).
    socket.SendData(QStringLiteral("Date: ") + mail_format::date(now) + kCrLf);
    socket.SendData(QStringLiteral("Message-ID: ") +
                    mail_format::messageId(now, m_vars.mailFromAddr) + kCrLf);
    if (eightBit) {
        // Without them a reader takes the bytes for US-ASCII (RFC 2045).
        socket.SendData(QStringLiteral("MIME-Version: 1.0") + kCrLf);
        socket.SendData(QStringLiteral("Content-Type: text/plain; charset=UTF-8") + kCrLf);
        socket.SendData(QStringLiteral("Content-Transfer-Encoding: 8bit") + kCrLf);
    }
    socket.SendData(kCrLf);
    // The alarm text is one line whatever it holds; an alarm that stands for
    // several failures lists them after an empty line.
    socket.SendData(bodyLine(m_vars.mailBody));
    if (!m_vars.mailNotes.isEmpty()) {
        socket.SendData(kCrLf);
        for (const QString& note : m_vars.mailNotes) socket.SendData(bodyLine(note));
    }
    socket.SendData(kCrLf);
    socket.SendData(QStringLiteral(".") + kCrLf);
    socket.SendData(kCrLf);
}

void ErrorMail::Winsock2_DataArrival(int bytesTotal) {
    Q_UNUSED(bytesTotal);
    m_vars.smtpBuf = m_parts.Winsock2.GetData();
    m_vars.smtpText = m_vars.smtpBuf;
    if (m_vars.smtpText.isEmpty()) return;
    ParseReplyCode();
    // The dialogue waits on after a refusal, as it always has; the log says
    // at once where the mail stopped rather than when the next one starts.
    if (m_dialogue == Dialogue::UnderWay && isRefusal(m_vars.replyCode)) {
        m_dialogue = Dialogue::Ended;
        m_parts.recordEvent(QStringLiteral("mail-failed step=") + stepName(m_vars.smtpStep) +
                            QStringLiteral(" reply=") + m_vars.replyCode.left(3));
    }
    if (m_vars.smtpStep == 5 && m_vars.replyCode == QStringLiteral("250")) {
        m_dataAccepted = true;
        // The mail is the server's from here, whatever becomes of the QUIT.
        if (m_dialogue == Dialogue::UnderWay) {
            m_dialogue = Dialogue::Ended;
            m_parts.recordEvent(QStringLiteral("mail-accepted"));
        }
    }
}

void ErrorMail::Winsock2_Error(int number, const QString& description) {
    failMail(number, description, stepName(m_vars.smtpStep));
}

void ErrorMail::failMail(int number, const QString& description, const QString& step) {
    m_parts.ErrMsgWin.setCaption(QStringLiteral("(2) ") + QString::number(qint16(number)) +
                                 description);
    if (m_dialogue != Dialogue::Ended) {
        m_parts.recordEvent(QStringLiteral("mail-failed step=") + step + u' ' +
                            event_line::quoted(m_parts.ErrMsgWin.caption()));
    }
    m_dialogue = Dialogue::None;
    m_parts.AppendMonitor(m_parts.stampedLine(QStringLiteral("メール送信に失敗しました")));
    CloseMailSocket();
}

}  // namespace korvex
