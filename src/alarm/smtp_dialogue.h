#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "alarm/smtp_extensions.h"
#include "alarm/smtp_reply_reader.h"
#include "platform/services.h"
#include "platform/tcp_client.h"
#include "platform/timer.h"
#include "settings/settings_readers.h"

namespace korvex {

// One SMTP dialogue on a socket, a step per reply, stepped by a timer whose
// ticks its owner hands to tick(). With security "none" and no login it is
// the plain dialogue the error mail always spoke: HELO with the server's
// name, MAIL, RCPT, DATA, the message, QUIT. Otherwise it is a submission
// (RFC 6409): EHLO with this machine's name, STARTTLS (RFC 3207) or TLS from
// the first byte, AUTH PLAIN or LOGIN over TLS only (RFC 4954), then the
// same. It says how it went to its owner only; the window's lines are the
// owner's.
class SmtpDialogue {
public:
    // The numbers of the failures that are neither the socket's nor the
    // server's, for the "(2) " line. Winsock's for a value it cannot use;
    // beyond WinINet's for what the server does not offer or we refuse.
    static constexpr int kInvalidArgument = 10022;
    static constexpr int kStartTlsNotOffered = 12201;
    static constexpr int kPlainTextLoginRefused = 12202;
    static constexpr int kNoLoginOffered = 12203;
    static constexpr int kNoPassword = 12204;
    // Shown wherever a text of the server would show the password.
    static inline const QString kMask = QStringLiteral("********");
    // The mail timer's period: one step of the dialogue a tick.
    static constexpr int kStepMs = 500;
    // The step named for a mail that its settings stopped.
    static inline const QString kSettingsStep = QStringLiteral("settings");
    // How long a mail waits for the keyring's answer (it may ask to be
    // unlocked) before it fails as kNoPassword.
    static constexpr qint64 kPasswordWaitMs = 30000;

    // Whether the dialogue of `mail` logs in, and so needs its password: a
    // user name over STARTTLS or TLS. A login it refuses (in plain text, or
    // for a security it does not know) needs none.
    static bool needsPassword(const MailSettings& mail);
    // The "(2) " lines of a mail stopped before its dialogue: the settings
    // unread (the store busy or failing), the keyring silent.
    static QString unreadSettingsLine(qint32 readStatus);
    static QString keyringSilentLine();

    struct Outcome {
        enum class Kind {
            Sent,     // the server took the message
            Refused,  // a reply said no
            Failed,   // the connection, its TLS, the settings, a missing offer, the bound
            GivenUp,  // left unfinished: another mail, the program's end
        };
        Kind kind = Kind::Failed;
        // Where it stood, by what it last sent: connect, HELO, EHLO,
        // STARTTLS, AUTH, MAIL, RCPT, DATA, message; settings when nothing
        // was connected.
        QString step;
        // The server's reply that decided it (Sent, Refused), code and text;
        // for GivenUp the code of one not yet taken.
        QString replyCode;
        QString reply;
        // "(2) " + number + description, or + the refusal's code and text.
        QString errorLine;
        // Why the settings were refused, as the monitor pane says it.
        QString reason;
    };

    struct Services {
        const Clock& clock;
        // The name this machine gives itself in EHLO; an address literal
        // where it has none.
        std::function<QString()> clientName;
    };

    struct Handlers {
        // The host and port are set on the socket; Connect comes next.
        std::function<void()> connecting;
        // The server has taken the message; the dialogue goes on to QUIT.
        std::function<void()> accepted;
        // Once per dialogue started.
        std::function<void(const Outcome&)> ended;
    };

    // The message's lines, made when they go out.
    using MessageLines = std::function<QStringList()>;

    SmtpDialogue(TcpClient& socket, Timer& timer, Services services, Handlers handlers);
    ~SmtpDialogue();
    SmtpDialogue(const SmtpDialogue&) = delete;
    SmtpDialogue& operator=(const SmtpDialogue&) = delete;

    // Gives up the dialogue under way, checks the settings and connects, or
    // ends at once with the settings refused. The password is kept until the
    // dialogue ends.
    void start(const MailSettings& mail, MessageLines message);
    // The timer's tick: at most one step.
    void tick();
    // Gives up the dialogue under way, if any, and closes the socket.
    void close();
    bool underWay() const { return m_dialogue == Dialogue::UnderWay; }

private:
    // Where the dialogue stands: what it last sent, and so what it waits for.
    enum class Step {
        Greeting,
        Helo,
        Ehlo,
        StartTls,
        TlsEhlo,
        AuthPlain,
        AuthLogin,
        AuthUser,
        AuthPassword,
        MailFrom,
        RcptTo,
        Data,
        Message,
        Done
    };
    // Only one under way can fail or be given up; one the server took or
    // refused has its outcome.
    enum class Dialogue { None, UnderWay, Ended };

    static QString stepName(Step step);
    std::optional<Outcome> refusedSettings(const MailSettings& mail) const;
    bool plain() const;
    QString clientName() const;
    void connectMailServer();
    void takeReply();
    void takeStep(const SmtpReply& reply);
    void afterTls(const SmtpExtensions& offered);
    void sendMailFrom();
    void send(const QString& text);
    void sendSecret(const QByteArray& line);
    void socketFailed(int number, const QString& description);
    void refuse(const SmtpReply& reply);
    void finish();
    // A failure of ours on a standing connection: QUIT, then as a failure.
    void quitWith(int number, const QString& description);
    void fail(int number, const QString& description, const QString& step);
    void end(Outcome outcome);
    // The server's text as shown: never the password nor its encodings.
    QString masked(QString text) const;
    // A reply as the outcome shows it: its code, its text, the password masked.
    QString shownReply(const SmtpReply& reply) const;
    void forgetSecrets();

    TcpClient& m_socket;
    Timer& m_timer;
    Services m_s;
    Handlers m_h;

    Dialogue m_dialogue = Dialogue::None;
    Step m_step = Step::Greeting;
    SmtpReplyReader m_reader;
    // The reply to what the dialogue last sent, until the step takes it;
    // m_replied once one came.
    std::optional<SmtpReply> m_reply;
    bool m_replied = false;
    qint64 m_connectedAtMs = 0;
    MailSettings m_mail;
    MessageLines m_message;
    // What the server must never be shown back: the password and the lines
    // that carry it.
    QList<QString> m_secrets;
    SmtpReply m_acceptedReply;
};

}  // namespace korvex
