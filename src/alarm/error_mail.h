#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "alarm/smtp_reply_reader.h"
#include "platform/controls.h"
#include "platform/registry_api.h"
#include "platform/services.h"
#include "platform/tcp_client.h"
#include "platform/timer.h"
#include "shared/event_recorder.h"
#include "shared/monitor_log.h"

namespace korvex {

// What the mail channel stands on besides its socket and timer.
struct MailServices {
    const Clock& clock;
    MessageBoxes& messageBoxes;
    RegistryApi& registry;
    MonitorLog& pane;
    const EventRecorder& events;
};

// The error mail: one SMTP dialogue on the mail socket, a step per matching
// reply, stepped by the half-second mail timer.
class ErrorMail {
public:
    using FailureHandler = std::function<void(const QString& errorLine)>;

    // `hostName` is the watched server's box: the subject names it.
    ErrorMail(TcpClient& mailSocket, Timer& mailTimer, const TextBox& hostName,
              const MailServices& services, QString version);
    ErrorMail(const ErrorMail&) = delete;
    ErrorMail& operator=(const ErrorMail&) = delete;

    // Start-up: no dialogue runs.
    void load();
    // `notes` are further body lines, after an empty line: what an alarm that
    // stands for several failures lists.
    void sendErrorMail(const QString& alarmText, const QStringList& notes = {});
    // The recovery mail: the error mail's dialogue and headers, its subject
    // ending in "Web Server Recovered" and `text` (and the notes) its body.
    void sendRecoveryMail(const QString& text, const QStringList& notes = {});
    // A dialogue is under way: a mail started now would give it up.
    bool sending() const { return m_dialogue == Dialogue::UnderWay; }
    void closeMailSocket();
    // A mail that failed: its error line, "(2) " + number + description, for
    // the window to show.
    void setOnFailed(FailureHandler handler) { m_onFailed = std::move(handler); }

private:
    // Where the dialogue stands: what it last sent, and so what it waits for.
    enum class SmtpStep { Greeting, Helo, MailFrom, RcptTo, Data, Message, Done };

    void startMailDialogue(const QString& server, const QString& port, const QString& mailTo,
                           const QString& mailFrom);
    void connectMailServer();
    void takeReply();
    void step();
    void send(const QString& text);
    void sendMessageLines();
    void socketFailed(int number, const QString& description);
    void refuseMail(const SmtpReply& reply);
    // The mail is the server's: QUIT where the connection still stands, the
    // end line, the close.
    void finishMail();
    // `step` is where the mail stood, for the event log.
    void failMail(int number, const QString& description, const QString& step);
    // A dialogue that stalled (a reply it did not wait for, a server that
    // went quiet) is given up when the next mail starts or the program ends.
    void recordGivenUp();

    // Where the dialogue stands, for the event log: only one under way can
    // fail or be given up; one the server took or refused has its outcome.
    enum class Dialogue { None, UnderWay, Ended };

    TcpClient& m_socket;
    Timer& m_timer;
    const TextBox& m_hostName;
    MailServices m_s;
    QString m_version;
    FailureHandler m_onFailed;

    Dialogue m_dialogue = Dialogue::None;
    SmtpStep m_step = SmtpStep::Greeting;
    SmtpReplyReader m_reader;
    // The reply to what the dialogue last sent, until the step takes it;
    // m_replied once one came.
    std::optional<SmtpReply> m_reply;
    bool m_replied = false;
    qint64 m_connectedAtMs = 0;
    QString m_mailTo;
    QString m_mailFrom;
    QString m_mailBody;
    QStringList m_mailNotes;
    // The mail under way tells of a recovery; the next one will.
    bool m_recovery = false;
    bool m_nextIsRecovery = false;
};

}  // namespace korvex
