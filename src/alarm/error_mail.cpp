#include "alarm/error_mail.h"

#include <optional>
#include <utility>

#include "alarm/mail_format.h"
#include "alarm/smtp_reply_reader.h"
#include "settings/settings_readers.h"
#include "settings/settings_schema.h"
#include "shared/event_line.h"
#include "shared/line_end.h"
#include "shared/numbers.h"

namespace korvex {

namespace {

// What Winsock reports for an argument it cannot use.
constexpr int kInvalidArgument = 10022;

constexpr int kStepMs = 500;
// The whole dialogue, from the connect: a server that never answers (a TLS
// port spoken to in plain text) or goes quiet halfway ends as a failure.
constexpr qint64 kDialogueMs = 60000;

// The step a dialogue stands at, by what it last sent: the first is the
// connect and the wait for the greeting.
template <typename Step>
QString stepName(Step step) {
    static const char* const names[] = {"connect", "HELO",    "MAIL", "RCPT",
                                        "DATA",    "message", "QUIT"};
    return QString::fromLatin1(names[int(step)]);
}

const QString kSettingsStep = QStringLiteral("settings");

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

ErrorMail::ErrorMail(TcpClient& mailSocket, Timer& mailTimer, const TextBox& hostName,
                     const MailServices& services, QString version)
    : m_socket(mailSocket),
      m_timer(mailTimer),
      m_hostName(hostName),
      m_s(services),
      m_version(std::move(version)) {
    m_timer.setOnTimer([this] { step(); });
    m_socket.setOnDataArrival([this](int) { takeReply(); });
    m_socket.setOnError(
        [this](int number, const QString& description) { socketFailed(number, description); });
}

void ErrorMail::load() {
    m_timer.setInterval(0);
}

void ErrorMail::sendErrorMail(const QString& alarmText, const QStringList& notes) {
    m_recovery = std::exchange(m_nextIsRecovery, false);
    m_mailBody = alarmText;
    m_mailNotes = notes;
    const MailSettings mail = LoadMailSettings(m_s.registry, m_s.messageBoxes);
    if (mail.missing || mail.unreadable) {
        m_s.events.record(QStringLiteral("mail-failed step=settings ") +
                          event_line::quoted(QStringLiteral("Mail settings incomplete")));
        return;
    }
    startMailDialogue(mail.server, mail.port, mail.mailTo, mail.mailFrom);
}

void ErrorMail::sendRecoveryMail(const QString& text, const QStringList& notes) {
    m_nextIsRecovery = true;
    sendErrorMail(text, notes);
}

void ErrorMail::startMailDialogue(const QString& server, const QString& port, const QString& mailTo,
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
        m_s.pane.append(fault->line);
        return;
    }
    m_socket.setRemoteHost(server);
    m_socket.setRemotePort(portNumber);
    m_mailTo = mailTo;
    m_mailFrom = mailFrom;
    m_step = SmtpStep::Greeting;
    m_timer.setInterval(kStepMs);
    connectMailServer();
}

void ErrorMail::connectMailServer() {
    closeMailSocket();
    m_reader.clear();
    m_reply.reset();
    m_replied = false;
    m_connectedAtMs = m_s.clock.monotonicMs();
    m_s.pane.append(stamped(m_recovery ? QStringLiteral("復旧をメールします")
                                       : QStringLiteral("エラー情報をメールします"),
                            m_s.clock));
    m_s.pane.append(QStringLiteral("HOST:") + m_socket.RemoteHost() + QStringLiteral(" PORT:") +
                    QString::number(m_socket.RemotePort()));
    m_dialogue = Dialogue::UnderWay;
    m_socket.Connect();
}

void ErrorMail::closeMailSocket() {
    recordGivenUp();
    if (m_socket.State() != SocketState::Closed) m_socket.Close();
}

void ErrorMail::recordGivenUp() {
    if (m_dialogue == Dialogue::UnderWay) {
        QString event = QStringLiteral("mail-given-up step=") + stepName(m_step);
        if (m_reply) event += QStringLiteral(" reply=") + event_line::field(m_reply->code);
        m_s.events.record(event);
    }
    m_dialogue = Dialogue::None;
}

void ErrorMail::send(const QString& text) {
    m_replied = false;
    m_socket.SendData(text.toUtf8());
}

void ErrorMail::step() {
    if (m_socket.State() == SocketState::Closed) {
        closeMailSocket();
        m_timer.setInterval(0);
    }
    if (m_dialogue == Dialogue::UnderWay &&
        m_s.clock.monotonicMs() - m_connectedAtMs >= kDialogueMs) {
        if (m_socket.State() == SocketState::Connected) send(QStringLiteral("QUIT") + kCrLf);
        failMail(TcpClient::kTimedOut, QStringLiteral("Mail server did not finish the dialogue"),
                 stepName(m_step));
        m_timer.setInterval(0);
        return;
    }
    // A mail the server has taken ends also where it has closed its side.
    const SocketState state = m_socket.State();
    if (state != SocketState::Connected &&
        !(state == SocketState::PeerClosing && m_step == SmtpStep::Message))
        return;
    // The reply that answered the step's lines is taken by the step, so at
    // most one step is taken per tick.
    if (!m_reply) return;
    m_reply.reset();
    switch (m_step) {
        case SmtpStep::Greeting:
            m_step = SmtpStep::Helo;
            send(QStringLiteral("HELO ") + m_socket.RemoteHost() + kCrLf);
            break;
        case SmtpStep::Helo:
            m_step = SmtpStep::MailFrom;
            send(QStringLiteral("MAIL FROM:<") + m_mailFrom + QStringLiteral(">") + kCrLf);
            break;
        case SmtpStep::MailFrom:
            m_step = SmtpStep::RcptTo;
            send(QStringLiteral("RCPT TO:<") + m_mailTo + QStringLiteral(">") + kCrLf);
            break;
        case SmtpStep::RcptTo:
            m_step = SmtpStep::Data;
            send(QStringLiteral("DATA") + kCrLf);
            break;
        case SmtpStep::Data:
            m_step = SmtpStep::Message;
            sendMessageLines();
            break;
        case SmtpStep::Message:
            finishMail();
            break;
        case SmtpStep::Done:
            break;
    }
}

void ErrorMail::finishMail() {
    m_step = SmtpStep::Done;
    if (m_socket.State() == SocketState::Connected) send(QStringLiteral("QUIT") + kCrLf);
    m_s.pane.append(stamped(QStringLiteral("メールの送信が終了しました"), m_s.clock));
    closeMailSocket();
    m_timer.setInterval(0);
}

// Refused, it fails as a socket error does: the failure line, and the
// reply on the error line; then QUIT, as after any failed command.
void ErrorMail::refuseMail(const SmtpReply& reply) {
    if (m_dialogue == Dialogue::UnderWay) {
        m_s.events.record(QStringLiteral("mail-failed step=") + stepName(m_step) +
                          QStringLiteral(" reply=") + reply.code);
    }
    m_dialogue = Dialogue::Ended;
    m_step = SmtpStep::Done;
    if (m_onFailed) {
        m_onFailed(QStringLiteral("(2) ") + reply.code +
                   (reply.text.isEmpty() ? QString() : u' ' + reply.text));
    }
    m_s.pane.append(stamped(QStringLiteral("メール送信に失敗しました"), m_s.clock));
    if (m_socket.State() == SocketState::Connected) send(QStringLiteral("QUIT") + kCrLf);
    closeMailSocket();
    m_timer.setInterval(0);
}

void ErrorMail::sendMessageLines() {
    const QString subject =
        oneLine(m_hostName.text()) + (m_recovery ? QStringLiteral(" Web Server Recovered")
                                                 : QStringLiteral(" Web Server Error"));
    bool eightBit = mail_format::hasNonAscii(subject) || mail_format::hasNonAscii(m_mailBody);
    for (const QString& note : m_mailNotes) eightBit = eightBit || mail_format::hasNonAscii(note);
    const QDateTime now = m_s.clock.currentDateTime();

    send(QStringLiteral("Subject: ") +
         (mail_format::hasNonAscii(subject) ? mail_format::encodedWords(subject) : subject) +
         kCrLf);
    send(QStringLiteral("From: ") + m_mailFrom + kCrLf);
    send(QStringLiteral("To: ") + m_mailTo + kCrLf);
    send(QStringLiteral("X-Mailer: Korvex Checker/") + m_version + kCrLf);
    // Relays reject or bin a mail without them (RFC 5322, 3.6).
    send(QStringLiteral("Date: ") + mail_format::date(now) + kCrLf);
    send(QStringLiteral("Message-ID: ") + mail_format::messageId(now, m_mailFrom) + kCrLf);
    if (eightBit) {
        // Without them a reader takes the bytes for US-ASCII (RFC 2045).
        send(QStringLiteral("MIME-Version: 1.0") + kCrLf);
        send(QStringLiteral("Content-Type: text/plain; charset=UTF-8") + kCrLf);
        send(QStringLiteral("Content-Transfer-Encoding: 8bit") + kCrLf);
    }
    send(kCrLf);
    // The alarm text is one line whatever it holds; an alarm that stands for
    // several failures lists them after an empty line.
    send(bodyLine(m_mailBody));
    if (!m_mailNotes.isEmpty()) {
        send(kCrLf);
        for (const QString& note : m_mailNotes) send(bodyLine(note));
    }
    send(kCrLf);
    send(QStringLiteral(".") + kCrLf);
    send(kCrLf);
}

void ErrorMail::takeReply() {
    for (const SmtpReply& reply : m_reader.take(m_socket.GetData())) {
        // The first reply since the step's lines went out answers them; one
        // after it (the answer to the empty line behind the data) does not.
        if (m_replied || m_step == SmtpStep::Done) continue;
        m_replied = true;
        // The first digit says how it went (RFC 5321, 4.2.1): 2 done, 3 go
        // on (with the data), 4 and 5 refused. A refusal ends the dialogue
        // at once, as a socket error does.
        if (reply.code[0] != (m_step == SmtpStep::Data ? u'3' : u'2')) {
            refuseMail(reply);
            return;
        }
        // Taken by the step at the next tick, so at most one step per tick.
        m_reply = reply;
        // The mail is the server's from here, whatever becomes of the QUIT.
        if (m_step == SmtpStep::Message && m_dialogue == Dialogue::UnderWay) {
            m_dialogue = Dialogue::Ended;
            m_s.events.record(QStringLiteral("mail-accepted"));
        }
    }
}

void ErrorMail::socketFailed(int number, const QString& description) {
    // Taken by the server before the connection broke: the mail is sent.
    if (m_step == SmtpStep::Message && m_dialogue == Dialogue::Ended) {
        finishMail();
        return;
    }
    failMail(number, description, stepName(m_step));
}

void ErrorMail::failMail(int number, const QString& description, const QString& step) {
    const QString errorLine =
        QStringLiteral("(2) ") + QString::number(qint16(number)) + description;
    if (m_onFailed) m_onFailed(errorLine);
    if (m_dialogue != Dialogue::Ended) {
        m_s.events.record(QStringLiteral("mail-failed step=") + step + u' ' +
                          event_line::quoted(errorLine));
    }
    m_dialogue = Dialogue::None;
    m_s.pane.append(stamped(QStringLiteral("メール送信に失敗しました"), m_s.clock));
    closeMailSocket();
}

}  // namespace korvex
