#include "alarm/smtp_dialogue.h"

#include <utility>

#include "alarm/mail_format.h"
#include "alarm/smtp_auth.h"
#include "platform/secret_store.h"
#include "settings/settings_schema.h"
#include "shared/line_end.h"
#include "shared/numbers.h"

namespace korvex {

namespace {

// The whole dialogue, from the connect: a server that never answers (a TLS
// port spoken to in plain text) or goes quiet halfway ends as a failure.
constexpr qint64 kDialogueMs = 60000;

const QString kNotSent = QStringLiteral("。メールを送信しません。");
// What EHLO says where this machine has no name to give.
const QString kLoopbackLiteral = QStringLiteral("[127.0.0.1]");

bool hasLineBreak(const QString& text) {
    return text.contains(u'\r') || text.contains(u'\n');
}

}  // namespace

SmtpDialogue::SmtpDialogue(TcpClient& socket, Timer& timer, Services services, Handlers handlers)
    : m_socket(socket), m_timer(timer), m_s(std::move(services)), m_h(std::move(handlers)) {
    m_socket.setOnDataArrival([this](int) { takeReply(); });
    m_socket.setOnError(
        [this](int number, const QString& description) { socketFailed(number, description); });
}

SmtpDialogue::~SmtpDialogue() {
    forgetSecrets();
}

QString SmtpDialogue::stepName(Step step) {
    switch (step) {
        case Step::Greeting:
            return QStringLiteral("connect");
        case Step::Helo:
            return QStringLiteral("HELO");
        case Step::Ehlo:
        case Step::TlsEhlo:
            return QStringLiteral("EHLO");
        case Step::StartTls:
            return QStringLiteral("STARTTLS");
        case Step::AuthPlain:
        case Step::AuthLogin:
        case Step::AuthUser:
        case Step::AuthPassword:
            return QStringLiteral("AUTH");
        case Step::MailFrom:
            return QStringLiteral("MAIL");
        case Step::RcptTo:
            return QStringLiteral("RCPT");
        case Step::Data:
            return QStringLiteral("DATA");
        case Step::Message:
            return QStringLiteral("message");
        case Step::Done:
            break;
    }
    return QStringLiteral("QUIT");
}

// A setting the server would take for more than it is, or one that would
// send the password in clear: refused before anything is connected.
std::optional<SmtpDialogue::Outcome> SmtpDialogue::refusedSettings(const MailSettings& mail) const {
    const auto refused = [](int number, const QString& description, const QString& reason) {
        Outcome o;
        o.kind = Outcome::Kind::Failed;
        o.step = kSettingsStep;
        o.errorLine = QStringLiteral("(2) ") + QString::number(number) + description;
        o.reason = reason;
        return o;
    };
    if (mail.missing) {
        return refused(kInvalidArgument, QStringLiteral("Mail settings incomplete"),
                       QStringLiteral("メールの設定（SMTP Server、ポート、宛先、送信元）に空の"
                                      "ものがあります") +
                           kNotSent);
    }
    if (portFromText(mail.port) == 0)
        return refused(kInvalidArgument, QStringLiteral("Invalid mail port number"), QString());
    struct Setting {
        QString caption;
        const QString& text;
        bool address;
    };
    const Setting texts[] = {{QStringLiteral("SMTP Server"), mail.server, false},
                             {QStringLiteral("宛先(To:)"), mail.mailTo, true},
                             {QStringLiteral("送信元(From:)"), mail.mailFrom, true}};
    for (const Setting& s : texts) {
        // A line break would add commands or header lines of its own.
        if (hasLineBreak(s.text)) {
            return refused(kInvalidArgument, QStringLiteral("Line break in the mail settings"),
                           s.caption + QStringLiteral("の設定に改行が含まれています") + kNotSent);
        }
        // An address longer than a mail path holds is refused by the peer or cut.
        if (s.address && s.text.size() > settings::kMaxMailAddressLength) {
            return refused(kInvalidArgument, QStringLiteral("Mail address too long"),
                           s.caption +
                               QStringLiteral("のメールアドレスが長すぎます(%1文字、%2文字まで)")
                                   .arg(s.text.size())
                                   .arg(settings::kMaxMailAddressLength) +
                               kNotSent);
        }
    }
    if (mail.security == settings::MailSecurity::Unknown) {
        return refused(kInvalidArgument, QStringLiteral("Unknown mail security setting"),
                       QStringLiteral("暗号化の設定が「なし」「STARTTLS」「SSL/TLS」のどれでも"
                                      "ありません") +
                           kNotSent);
    }
    if (mail.user.isEmpty()) return std::nullopt;
    if (mail.security == settings::MailSecurity::None) {
        return refused(kPlainTextLoginRefused, QStringLiteral("Login over plain text refused"),
                       QStringLiteral("ユーザー名がありますが暗号化が「なし」のため、パスワードを"
                                      "平文で送らないよう、メールを送信しません。「STARTTLS」か"
                                      "「SSL/TLS」を選んでください。"));
    }
    if (mail.password.isEmpty()) {
        return refused(kNoPassword, QStringLiteral("No password for the mail login"),
                       QStringLiteral("ログインのパスワードがありません（キーリングに保存されて"
                                      "いないか、読み出せませんでした）") +
                           kNotSent);
    }
    if (!smtp_auth::sendable(mail.user) || !smtp_auth::sendable(mail.password)) {
        return refused(
            kInvalidArgument, QStringLiteral("NUL in the mail login"),
            QStringLiteral("ユーザー名かパスワードにNUL文字が含まれています") + kNotSent);
    }
    return std::nullopt;
}

bool SmtpDialogue::needsPassword(const MailSettings& mail) {
    return !mail.user.isEmpty() && (mail.security == settings::MailSecurity::StartTls ||
                                    mail.security == settings::MailSecurity::Tls);
}

QString SmtpDialogue::unreadSettingsLine(qint32 readStatus) {
    return QStringLiteral("(2) %1").arg(readStatus) +
           (readStatus == RegistryApi::kBusy ? QStringLiteral("Settings store busy")
                                             : QStringLiteral("Mail settings could not be read"));
}

QString SmtpDialogue::keyringSilentLine() {
    return QStringLiteral("(2) %1Mail password not answered by the keyring").arg(kNoPassword);
}

bool SmtpDialogue::plain() const {
    return m_mail.security == settings::MailSecurity::None && m_mail.user.isEmpty();
}

void SmtpDialogue::start(const MailSettings& mail, MessageLines message) {
    // The one under way is given up before this one's line.
    close();
    if (auto refused = refusedSettings(mail)) {
        end(std::move(*refused));
        return;
    }
    m_mail = mail;
    m_message = std::move(message);
    if (!m_mail.password.isEmpty()) m_secrets << m_mail.password;
    m_socket.setRemoteHost(m_mail.server);
    m_socket.setRemotePort(portFromText(m_mail.port));
    m_socket.setTls(TlsOptions{.enabled = m_mail.security == settings::MailSecurity::Tls});
    m_step = Step::Greeting;
    m_timer.setInterval(kStepMs);
    connectMailServer();
}

void SmtpDialogue::connectMailServer() {
    if (m_socket.State() != SocketState::Closed) m_socket.Close();
    m_reader.clear();
    m_reply.reset();
    m_replied = false;
    m_acceptedReply = {};
    m_connectedAtMs = m_s.clock.monotonicMs();
    if (m_h.connecting) m_h.connecting();
    m_dialogue = Dialogue::UnderWay;
    m_socket.Connect();
}

void SmtpDialogue::close() {
    std::optional<Outcome> givenUp;
    if (m_dialogue == Dialogue::UnderWay) {
        givenUp = Outcome{.kind = Outcome::Kind::GivenUp, .step = stepName(m_step)};
        if (m_reply) givenUp->replyCode = m_reply->code;
    }
    m_dialogue = Dialogue::None;
    if (m_socket.State() != SocketState::Closed) m_socket.Close();
    if (givenUp) {
        end(std::move(*givenUp));
    } else {
        forgetSecrets();
    }
}

void SmtpDialogue::sendMailFrom() {
    m_step = Step::MailFrom;
    send(QStringLiteral("MAIL FROM:<") + m_mail.mailFrom + u'>' + kCrLf);
}

void SmtpDialogue::send(const QString& text) {
    m_replied = false;
    m_socket.SendData(text.toUtf8());
}

void SmtpDialogue::sendSecret(const QByteArray& line) {
    m_secrets << QString::fromLatin1(line);
    m_replied = false;
    m_socket.SendData(line + kCrLfBytes);
}

void SmtpDialogue::tick() {
    if (m_socket.State() == SocketState::Closed) {
        m_timer.setInterval(0);
        close();
    }
    if (m_dialogue == Dialogue::UnderWay &&
        m_s.clock.monotonicMs() - m_connectedAtMs >= kDialogueMs) {
        if (m_socket.State() == SocketState::Connected) send(QStringLiteral("QUIT") + kCrLf);
        m_timer.setInterval(0);
        fail(TcpClient::kTimedOut, QStringLiteral("Mail server did not finish the dialogue"),
             stepName(m_step));
        return;
    }
    // A mail the server has taken ends also where it has closed its side.
    const SocketState state = m_socket.State();
    if (state != SocketState::Connected &&
        !(state == SocketState::PeerClosing && m_step == Step::Message))
        return;
    // The reply that answered the step's lines is taken by the step, so at
    // most one step is taken per tick.
    if (!m_reply) return;
    const SmtpReply reply = std::move(*m_reply);
    m_reply.reset();
    takeStep(reply);
}

void SmtpDialogue::takeStep(const SmtpReply& reply) {
    switch (m_step) {
        case Step::Greeting:
            if (plain()) {
                m_step = Step::Helo;
                send(QStringLiteral("HELO ") + m_socket.RemoteHost() + kCrLf);
                break;
            }
            m_step = Step::Ehlo;
            send(QStringLiteral("EHLO ") + clientName() + kCrLf);
            break;
        case Step::Helo:
        case Step::AuthPlain:
        case Step::AuthPassword:
            sendMailFrom();
            break;
        case Step::Ehlo: {
            const SmtpExtensions offered = SmtpExtensions::fromEhlo(reply);
            if (m_mail.security != settings::MailSecurity::StartTls) {
                afterTls(offered);
                break;
            }
            // Without it the rest would go in plain text, the login with it.
            if (!offered.startTls) {
                quitWith(kStartTlsNotOffered,
                         QStringLiteral("Mail server does not offer STARTTLS"));
                break;
            }
            m_step = Step::StartTls;
            send(QStringLiteral("STARTTLS") + kCrLf);
            break;
        }
        case Step::StartTls:
            // Nothing the server said before the handshake counts after it
            // (RFC 3207, 4.2): what is read so far is dropped, and EHLO asks
            // again what it offers.
            m_reader.clear();
            m_socket.startTls(QString());
            m_step = Step::TlsEhlo;
            send(QStringLiteral("EHLO ") + clientName() + kCrLf);
            break;
        case Step::TlsEhlo:
            afterTls(SmtpExtensions::fromEhlo(reply));
            break;
        case Step::AuthLogin:
            m_step = Step::AuthUser;
            sendSecret(smtp_auth::loginResponse(m_mail.user));
            break;
        case Step::AuthUser:
            m_step = Step::AuthPassword;
            sendSecret(smtp_auth::loginResponse(m_mail.password));
            break;
        case Step::MailFrom:
            m_step = Step::RcptTo;
            send(QStringLiteral("RCPT TO:<") + m_mail.mailTo + u'>' + kCrLf);
            break;
        case Step::RcptTo:
            m_step = Step::Data;
            send(QStringLiteral("DATA") + kCrLf);
            break;
        case Step::Data:
            m_step = Step::Message;
            for (const QString& line : m_message ? m_message() : QStringList()) send(line);
            break;
        case Step::Message:
            finish();
            break;
        case Step::Done:
            break;
    }
}

QString SmtpDialogue::clientName() const {
    const QString name = m_s.clientName ? m_s.clientName() : QString();
    if (mail_format::isDomainName(name) || mail_format::isDomainLiteral(name)) return name;
    return kLoopbackLiteral;
}

// On TLS now (from the first byte, or after STARTTLS): the login, if there
// is one, then the mail.
void SmtpDialogue::afterTls(const SmtpExtensions& offered) {
    if (m_mail.user.isEmpty()) {
        sendMailFrom();
        return;
    }
    // The password goes only where the socket has a server's certificate,
    // checked: never over a connection that is plain after all.
    if (m_socket.peerCertificate().isNull()) {
        quitWith(kPlainTextLoginRefused, QStringLiteral("Login over plain text refused"));
        return;
    }
    switch (offered.login()) {
        case SmtpExtensions::Login::Plain:
            m_step = Step::AuthPlain;
            sendSecret("AUTH PLAIN " + smtp_auth::plainResponse(m_mail.user, m_mail.password));
            break;
        case SmtpExtensions::Login::Login:
            m_step = Step::AuthLogin;
            send(QStringLiteral("AUTH LOGIN") + kCrLf);
            break;
        case SmtpExtensions::Login::None:
            quitWith(kNoLoginOffered,
                     QStringLiteral("Mail server offers no login (AUTH PLAIN or LOGIN)"));
            break;
    }
}

void SmtpDialogue::finish() {
    m_step = Step::Done;
    if (m_socket.State() == SocketState::Connected) send(QStringLiteral("QUIT") + kCrLf);
    m_dialogue = Dialogue::None;
    if (m_socket.State() != SocketState::Closed) m_socket.Close();
    m_timer.setInterval(0);
    Outcome o;
    o.kind = Outcome::Kind::Sent;
    o.step = stepName(Step::Message);
    o.replyCode = m_acceptedReply.code;
    o.reply = shownReply(m_acceptedReply);
    end(std::move(o));
}

// Refused, it fails as a socket error does, with the reply on the error
// line; then QUIT, as after any failed command.
void SmtpDialogue::refuse(const SmtpReply& reply) {
    const QString step = stepName(m_step);
    m_step = Step::Done;
    m_dialogue = Dialogue::None;
    if (m_socket.State() == SocketState::Connected) send(QStringLiteral("QUIT") + kCrLf);
    if (m_socket.State() != SocketState::Closed) m_socket.Close();
    m_timer.setInterval(0);
    Outcome o;
    o.kind = Outcome::Kind::Refused;
    o.step = step;
    o.replyCode = reply.code;
    o.reply = shownReply(reply);
    o.errorLine = QStringLiteral("(2) ") + o.reply;
    end(std::move(o));
}

void SmtpDialogue::quitWith(int number, const QString& description) {
    const QString step = stepName(m_step);
    m_step = Step::Done;
    if (m_socket.State() == SocketState::Connected) send(QStringLiteral("QUIT") + kCrLf);
    m_timer.setInterval(0);
    fail(number, description, step);
}

void SmtpDialogue::takeReply() {
    for (const SmtpReply& reply : m_reader.take(m_socket.GetData())) {
        // The first reply since the step's lines went out answers them; one
        // after it (the answer to the empty line behind the data) does not.
        if (m_replied || m_step == Step::Done) continue;
        m_replied = true;
        // The first digit says how it went (RFC 5321, 4.2.1): 2 done, 3 go
        // on (with the data, or the login's next line), 4 and 5 refused. A
        // refusal ends the dialogue at once, as a socket error does.
        const bool goesOn =
            m_step == Step::Data || m_step == Step::AuthLogin || m_step == Step::AuthUser;
        if (reply.code[0] != (goesOn ? u'3' : u'2')) {
            refuse(reply);
            return;
        }
        // Taken by the step at the next tick, so at most one step per tick.
        m_reply = reply;
        // The mail is the server's from here, whatever becomes of the QUIT.
        if (m_step == Step::Message && m_dialogue == Dialogue::UnderWay) {
            m_dialogue = Dialogue::Ended;
            m_acceptedReply = reply;
            if (m_h.accepted) m_h.accepted();
        }
    }
}

void SmtpDialogue::socketFailed(int number, const QString& description) {
    // Taken by the server before the connection broke: the mail is sent.
    if (m_step == Step::Message && m_dialogue == Dialogue::Ended) {
        finish();
        return;
    }
    if (m_dialogue != Dialogue::UnderWay) return;
    fail(number, description, stepName(m_step));
}

void SmtpDialogue::fail(int number, const QString& description, const QString& step) {
    m_dialogue = Dialogue::None;
    if (m_socket.State() != SocketState::Closed) m_socket.Close();
    Outcome o;
    o.kind = Outcome::Kind::Failed;
    o.step = step;
    o.errorLine = QStringLiteral("(2) ") + QString::number(qint16(number)) + masked(description);
    end(std::move(o));
}

void SmtpDialogue::end(Outcome outcome) {
    forgetSecrets();
    m_message = {};
    // Last: the handler may start the next dialogue.
    if (m_h.ended) m_h.ended(outcome);
}

QString SmtpDialogue::shownReply(const SmtpReply& reply) const {
    return masked(reply.code + (reply.text.isEmpty() ? QString() : u' ' + reply.text));
}

QString SmtpDialogue::masked(QString text) const {
    for (const QString& secret : m_secrets) {
        if (!secret.isEmpty()) text.replace(secret, kMask);
    }
    return text;
}

void SmtpDialogue::forgetSecrets() {
    wipeSecret(m_mail.password);
    for (QString& secret : m_secrets) wipeSecret(secret);
    m_secrets.clear();
}

}  // namespace korvex
