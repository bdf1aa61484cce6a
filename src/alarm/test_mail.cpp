/*
 * Runs a test mail through a dialogue of its own and hands the outcome to the caller on a later
 * timer tick. One timer serves both phases: while m_outcome is empty a tick steps the dialogue,
 * and once the ended handler has filled it the next tick tells it. This keeps the callback out of
 * the call that ended the dialogue.
 */
#include "alarm/test_mail.h"

#include <utility>

#include "alarm/mail_format.h"

namespace korvex {

namespace {

// Soon: the outcome waits only for the event loop.
constexpr int kTellMs = 1;

}  // namespace

TestMail::TestMail(TcpClient& socket, Timer& timer, const SmtpDialogue::Services& services,
                   QString version)
    : m_timer(timer),
      m_clock(services.clock),
      m_version(std::move(version)),
      m_dialogue(socket, timer, services, {.ended = [this](const SmtpDialogue::Outcome& outcome) {
                     m_outcome = outcome;
                     m_timer.setInterval(kTellMs);
                 }}) {
    m_timer.setOnTimer([this] { tick(); });
}

void TestMail::sendTest(const MailSettings& mail, Done done) {
    send(mail, [done = std::move(done)](const SmtpDialogue::Outcome& outcome) {
        if (done) done(outcome.kind == SmtpDialogue::Outcome::Kind::Sent, describe(outcome));
    });
}

void TestMail::send(const MailSettings& mail, Finished finished) {
    // The one under way is given up, and its caller hears no more of it.
    m_dialogue.close();
    // close() may just have stored the outcome of the mail it gave up, or an earlier one may still
    // wait for its tick; left here, it would be told to the new caller. It must be emptied before
    // start(), which can itself end at once and store a fresh one.
    m_outcome.reset();
    m_finished = std::move(finished);
    m_dialogue.start(
        mail, [this, from = mail.mailFrom, to = mail.mailTo] { return messageLines(from, to); });
}

void TestMail::tick() {
    if (!m_outcome) {
        m_dialogue.tick();
        return;
    }
    m_timer.setInterval(0);
    // Moved to a local first, because a send() from within the callback resets m_outcome and sets
    // a new m_finished.
    const SmtpDialogue::Outcome outcome = std::move(*m_outcome);
    m_outcome.reset();
    // The caller may start the next one from here.
    if (Finished finished = std::exchange(m_finished, {})) finished(outcome);
}

QString TestMail::describe(const SmtpDialogue::Outcome& o) {
    using Kind = SmtpDialogue::Outcome::Kind;
    const QString step = QStringLiteral("段階: ") + o.step;
    switch (o.kind) {
        case Kind::Sent:
            return QStringLiteral("サーバの応答: ") + o.reply;
        case Kind::Refused:
            return step + QStringLiteral("\nサーバの応答: ") + o.reply;
        case Kind::Failed:
            return step + u'\n' + o.errorLine + (o.reason.isEmpty() ? QString() : u'\n' + o.reason);
        case Kind::GivenUp:
            break;
    }
    return step + QStringLiteral("\n次のテスト送信のため、途中でやめました");
}

// Runs through the lambda given to start(), so the clock is read when the dialogue asks for the
// lines, not when send() is called.
QStringList TestMail::messageLines(const QString& from, const QString& to) const {
    return mail_format::messageLines(
        {
            .subject = QStringLiteral("Korvex Web Checker test mail"),
            .from = from,
            .to = to,
            .mailer = QStringLiteral("Korvex Checker/") + m_version,
            .body = QStringLiteral("Test mail from Korvex Web Checker: its alarm mails reach this "
                                   "address."),
        },
        m_clock.currentDateTime());
}

}  // namespace korvex
