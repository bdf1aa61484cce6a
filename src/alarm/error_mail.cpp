#include "alarm/error_mail.h"

#include <utility>

#include "alarm/mail_format.h"
#include "settings/settings_readers.h"
#include "shared/event_line.h"

namespace korvex {

namespace {

// How long a mail waits for the settings while another program holds the
// store; each try holds the window at most kRetryLockWaitMs.
constexpr qint64 kSettingsWaitMs = 30000;
constexpr int kRetryLockWaitMs = 50;

// Another program holds the store: the settings are there, only not now.
bool storeBusy(const MailSettings& mail) {
    return mail.unreadable && mail.readStatus == RegistryApi::kBusy && !mail.missing;
}

}  // namespace

ErrorMail::ErrorMail(TcpClient& mailSocket, Timer& mailTimer, const TextBox& hostName,
                     const MailServices& services, QString version)
    : m_socket(mailSocket),
      m_timer(mailTimer),
      m_hostName(hostName),
      m_s(services),
      m_version(std::move(version)),
      m_dialogue(mailSocket, mailTimer,
                 {.clock = services.clock, .clientName = services.clientName},
                 {
                     .connecting =
                         [this] {
                             m_s.pane.append(
                                 stamped(m_recovery ? QStringLiteral("復旧をメールします")
                                                    : QStringLiteral("エラー情報をメールします"),
                                         m_s.clock));
                             m_s.pane.append(QStringLiteral("HOST:") + m_socket.RemoteHost() +
                                             QStringLiteral(" PORT:") +
                                             QString::number(m_socket.RemotePort()));
                         },
                     .accepted = [this] { m_s.events.record(QStringLiteral("mail-accepted")); },
                     .ended = [this](const SmtpDialogue::Outcome& o) { dialogueEnded(o); },
                 }) {
    m_timer.setOnTimer([this] { tick(); });
}

ErrorMail::~ErrorMail() {
    m_alive.reset();
}

void ErrorMail::load() {
    m_timer.setInterval(0);
}

void ErrorMail::sendErrorMail(const QString& alarmText, const QStringList& notes) {
    startMail(alarmText, notes, false);
}

void ErrorMail::sendRecoveryMail(const QString& text, const QStringList& notes) {
    startMail(text, notes, true);
}

void ErrorMail::startMail(const QString& alarmText, const QStringList& notes, bool recovery) {
    m_recovery = recovery;
    m_mailBody = alarmText;
    m_mailNotes = notes;
    giveUpWait();
    // Another program holding the store is waited out in the background,
    // where a box would hold up the alarm until someone closed it.
    const MailSettings mail = loadMailSettingsUnlessBusy(m_s.registry, m_s.messageBoxes);
    if (storeBusy(mail)) {
        beginSettingsWait();
        return;
    }
    proceed(mail);
}

void ErrorMail::beginSettingsWait() {
    // This mail is under way now: a dialogue that stalled is given up.
    m_dialogue.close();
    m_wait = Wait::Settings;
    m_waitSinceMs = m_s.clock.monotonicMs();
    m_timer.setInterval(SmtpDialogue::kStepMs);
}

void ErrorMail::tick() {
    switch (m_wait) {
        case Wait::Settings:
            retrySettings();
            return;
        case Wait::Password:
            if (m_s.clock.monotonicMs() - m_waitSinceMs < SmtpDialogue::kPasswordWaitMs) return;
            m_wait = Wait::None;
            ++m_mailRun;
            m_timer.setInterval(0);
            failBeforeDialogue(SmtpDialogue::keyringSilentLine(),
                               QStringLiteral("キーリングが%1秒たってもパスワードを渡しません"
                                              "でした（ロックされているかもしれません）。メール"
                                              "を送信しません。")
                                   .arg(SmtpDialogue::kPasswordWaitMs / 1000));
            return;
        case Wait::None:
            m_dialogue.tick();
            return;
    }
}

void ErrorMail::retrySettings() {
    // Quick tries, so that the window stays responsive while it waits.
    const MailSettings mail = loadMailSettings(m_s.registry, kRetryLockWaitMs);
    if (storeBusy(mail)) {
        if (m_s.clock.monotonicMs() - m_waitSinceMs < kSettingsWaitMs) return;
        m_wait = Wait::None;
        m_timer.setInterval(0);
        failBeforeDialogue(
            SmtpDialogue::unreadSettingsLine(RegistryApi::kBusy),
            QStringLiteral("ほかのプログラムが設定を使用中のため、%1秒待っても読み出せません"
                           "でした。メールを送信しません。")
                .arg(kSettingsWaitMs / 1000));
        return;
    }
    m_wait = Wait::None;
    m_timer.setInterval(0);
    proceed(mail);
}

void ErrorMail::proceed(const MailSettings& mail) {
    if (mail.missing) {
        m_s.events.record(QStringLiteral("mail-failed step=settings ") +
                          event_line::quoted(QStringLiteral("Mail settings incomplete")));
        return;
    }
    if (mail.unreadable) {
        m_s.events.record(QStringLiteral("mail-failed step=settings ") +
                          event_line::quoted(SmtpDialogue::unreadSettingsLine(mail.readStatus)));
        return;
    }
    // Only a login needs the password; a login the dialogue refuses (in
    // plain text, or for a security it does not know) needs none either.
    if (!SmtpDialogue::needsPassword(mail)) {
        startDialogue(mail);
        return;
    }
    m_dialogue.close();
    m_wait = Wait::Password;
    m_waitSinceMs = m_s.clock.monotonicMs();
    m_timer.setInterval(SmtpDialogue::kStepMs);
    const quint64 run = ++m_mailRun;
    std::weak_ptr<bool> alive = m_alive;
    m_s.secrets.read(SecretStore::kSmtpPasswordKey,
                     [this, alive, run, mail](SecretStore::Result, const QString& secret) {
                         if (alive.expired() || run != m_mailRun || m_wait != Wait::Password)
                             return;
                         m_wait = Wait::None;
                         // Not found or not given: the dialogue says so.
                         MailSettings withPassword = mail;
                         withPassword.password = secret;
                         startDialogue(withPassword);
                         wipeSecret(withPassword.password);
                     });
}

void ErrorMail::startDialogue(const MailSettings& mail) {
    m_mailTo = mail.mailTo;
    m_mailFrom = mail.mailFrom;
    m_dialogue.start(mail, [this] { return messageLines(); });
}

void ErrorMail::closeMailSocket() {
    giveUpWait();
    m_dialogue.close();
}

void ErrorMail::giveUpWait() {
    if (m_wait == Wait::None) return;
    m_wait = Wait::None;
    ++m_mailRun;
    m_s.events.record(QStringLiteral("mail-given-up step=") + SmtpDialogue::kSettingsStep);
}

void ErrorMail::failBeforeDialogue(const QString& errorLine, const QString& reason) {
    dialogueEnded({.kind = SmtpDialogue::Outcome::Kind::Failed,
                   .step = SmtpDialogue::kSettingsStep,
                   .errorLine = errorLine,
                   .reason = reason});
}

void ErrorMail::dialogueEnded(const SmtpDialogue::Outcome& o) {
    using Kind = SmtpDialogue::Outcome::Kind;
    switch (o.kind) {
        case Kind::Sent:
            m_s.pane.append(stamped(QStringLiteral("メールの送信が終了しました"), m_s.clock));
            return;
        case Kind::GivenUp: {
            QString event = QStringLiteral("mail-given-up step=") + o.step;
            if (!o.replyCode.isEmpty())
                event += QStringLiteral(" reply=") + event_line::field(o.replyCode);
            m_s.events.record(event);
            return;
        }
        case Kind::Refused:
            // No text of the server's in the log: only its code.
            m_s.events.record(QStringLiteral("mail-failed step=") + o.step +
                              QStringLiteral(" reply=") + o.replyCode);
            break;
        case Kind::Failed:
            break;
    }
    if (m_onFailed) m_onFailed(o.errorLine);
    if (o.kind == Kind::Failed) {
        m_s.events.record(QStringLiteral("mail-failed step=") + o.step + u' ' +
                          event_line::quoted(o.errorLine));
    }
    m_s.pane.append(stamped(QStringLiteral("メール送信に失敗しました"), m_s.clock));
    if (!o.reason.isEmpty()) m_s.pane.append(o.reason);
}

QStringList ErrorMail::messageLines() const {
    return mail_format::messageLines(
        {
            .subject = m_hostName.text() + (m_recovery ? QStringLiteral(" Web Server Recovered")
                                                       : QStringLiteral(" Web Server Error")),
            .from = m_mailFrom,
            .to = m_mailTo,
            .mailer = QStringLiteral("Korvex Checker/") + m_version,
            .body = m_mailBody,
            .notes = m_mailNotes,
        },
        m_s.clock.currentDateTime());
}

}  // namespace korvex
