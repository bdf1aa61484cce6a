#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "alarm/smtp_dialogue.h"
#include "platform/tcp_client.h"
#include "platform/timer.h"
#include "settings/mail_tester.h"

namespace korvex {

// A test mail: the error mail's dialogue on a socket and a timer of its
// own, so that it never disturbs an alarm's mail, with the settings it is
// given and a message that says what it is. It tells only its caller how
// it went: nothing goes to the window's pane, error line or event log.
// One at a time: a new one gives up the one under way, whose caller then
// hears nothing.
class TestMail : public MailTester {
public:
    using Finished = std::function<void(const SmtpDialogue::Outcome& outcome)>;

    TestMail(TcpClient& socket, Timer& timer, const SmtpDialogue::Services& services,
             QString version);
    TestMail(const TestMail&) = delete;
    TestMail& operator=(const TestMail&) = delete;

    // For the settings dialog: the outcome as its box says it.
    void sendTest(const MailSettings& mail, Done done) override;
    // `finished` is called once, later, from the timer's tick.
    void send(const MailSettings& mail, Finished finished);

    // What the box says below its first line: the step and the server's
    // reply, or the error line.
    static QString describe(const SmtpDialogue::Outcome& outcome);

private:
    void tick();
    QStringList messageLines(const QString& from, const QString& to) const;

    Timer& m_timer;
    const Clock& m_clock;
    QString m_version;
    SmtpDialogue m_dialogue;
    Finished m_finished;
    // Told at the next tick, never inside the call that started the mail.
    std::optional<SmtpDialogue::Outcome> m_outcome;
};

}  // namespace korvex
