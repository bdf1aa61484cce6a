#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "alarm/smtp_dialogue.h"
#include "platform/controls.h"
#include "platform/registry_api.h"
#include "platform/secret_store.h"
#include "platform/services.h"
#include "platform/tcp_client.h"
#include "platform/timer.h"
#include "settings/settings_readers.h"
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
    // The login's password, read when a mail with a login starts.
    SecretStore& secrets;
    // The name this machine gives a mail server in EHLO.
    std::function<QString()> clientName = {};
};

// The error mail: the settings read when an alarm asks for a mail (again
// in the background while another program holds the store), the password
// fetched for a login, then one SMTP dialogue on the mail socket, stepped by
// the half-second mail timer. Its lines go to the monitor pane, the event
// log and, for a failure, the window's error line.
class ErrorMail {
public:
    using FailureHandler = std::function<void(const QString& errorLine)>;

    // `hostName` is the watched server's box: the subject names it.
    ErrorMail(TcpClient& mailSocket, Timer& mailTimer, const TextBox& hostName,
              const MailServices& services, QString version);
    ~ErrorMail();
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
    bool sending() const { return m_wait != Wait::None || m_dialogue.underWay(); }
    void closeMailSocket();
    // A mail that failed: its error line, "(2) " + number + description, for
    // the window to show.
    void setOnFailed(FailureHandler handler) { m_onFailed = std::move(handler); }

private:
    // What the mail waits for before its dialogue can start.
    enum class Wait { None, Settings, Password };

    void startMail(const QString& text, const QStringList& notes, bool recovery);
    void tick();
    void beginSettingsWait();
    void retrySettings();
    // The settings are read: the mail goes on, or ends with the reason.
    void proceed(const MailSettings& mail);
    void startDialogue(const MailSettings& mail);
    void failBeforeDialogue(const QString& errorLine, const QString& reason);
    // A wait left when the next mail started or the program ended.
    void giveUpWait();
    void dialogueEnded(const SmtpDialogue::Outcome& outcome);
    QStringList messageLines() const;

    TcpClient& m_socket;
    Timer& m_timer;
    const TextBox& m_hostName;
    MailServices m_s;
    QString m_version;
    FailureHandler m_onFailed;
    SmtpDialogue m_dialogue;

    Wait m_wait = Wait::None;
    qint64 m_waitSinceMs = 0;
    // Counts the mails: a password that answers an earlier one is dropped.
    quint64 m_mailRun = 0;
    QString m_mailTo;
    QString m_mailFrom;
    QString m_mailBody;
    QStringList m_mailNotes;
    // The secret store's answers come only while this lives.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // The mail under way tells of a recovery; the next one will.
    bool m_recovery = false;
};

}  // namespace korvex
