// The numbers typed into boxes: the check's port, the mail port, the COM
// port number and the period of the periodic check, each read from the
// same arbitrary text through the procedure that reads it.
//
// Input: one byte that sets the clock (how far before midnight the run
// starts, so that periods cross it), then the text as UTF-8.

#include <cmath>
#include <optional>

#include "alarm/error_mail.h"
#include "alarm/modem_dialer.h"
#include "fuzz_input.h"
#include "shared/numbers.h"
#include "support/main_form_fixture.h"

using namespace korvex::fuzz;

namespace {

// ---- The readers and the procedures that use them, on the fakes.
using Fixture = korvex::test::MainFormFixture;
int portFromText(const QString& text) {
    return korvex::portFromText(text);
}
qint16 comPortNumber(const QString& text) {
    return korvex::comPortNumber(text);
}
// The mail port is a setting: stored, then read when the alarm mails.
void startMail(Fixture& f, const QString& port) {
    f.putMailSettings("mail.example", port.toUtf8());
    f.form->mail().sendErrorMail(QStringLiteral("Server Error : (1) 10061"));
}
void pressConnect(Fixture& f) {
    f.ConnBot.click();
}
void tickAutoCheck(Fixture& f) {
    f.AutoCheck.setValue(1);
}
// ----

constexpr qint64 kWindowMs = 30 * 60 * 1000;  // how long the periodic check runs
constexpr qint64 kPeriodTickMs = 10000;

// The port a text names, read as digits: blanks around it, full-width
// digits as their ASCII ones.
int expectedPort(const QString& text) {
    QString digits;
    for (const QChar c : text.trimmed()) {
        if (c >= u'0' && c <= u'9') {
            digits += c;
        } else if (c >= u'\uFF10' && c <= u'\uFF19') {
            digits += QChar(u'0' + (c.unicode() - 0xFF10));
        } else {
            return 0;
        }
    }
    while (digits.startsWith(u'0')) digits.remove(0, 1);
    if (digits.isEmpty() || digits.size() > 5) return 0;
    const int port = digits.toInt();
    return port <= 65535 ? port : 0;
}

void checkPorts(const QString& text) {
    const int port = portFromText(text);
    check(port == expectedPort(text), "a port read otherwise", QString::number(port));

    {
        Fixture f;
        f.hostPort.setText(text);
        f.statePoll.setInterval(0);
        pressConnect(f);
        if (port == 0) {
            check(f.checkSocket.connectCount == 0, "a check connected to no port");
            check(f.messageBoxes.boxes.size() == 1, "no port and no message");
        } else {
            check(f.checkSocket.connectCount == 1, "a check of a port did not connect");
            check(f.checkSocket.connectPorts.first() == port, "a check connected to another port");
        }
    }
    // A setting holds no NUL, and an empty one is a missing one.
    if (!text.isEmpty() && !text.contains(QChar(0))) {
        Fixture f;
        startMail(f, text);
        if (port == 0) {
            check(f.mailSocket.connectCount == 0, "a mail connected to no port");
            check(f.ErrMsgWin.caption().startsWith(QStringLiteral("(2) 10022")),
                  "no port and no error line", f.ErrMsgWin.caption());
        } else {
            check(f.mailSocket.connectCount == 1, "a mail to a port did not connect");
            check(f.mailSocket.connectPorts.first() == port, "a mail connected to another port");
        }
        f.form->mail().closeMailSocket();
    }
    comPortNumber(text);
}

// The period a text names, in seconds: a number as C reads it, blanks
// around it, full-width digits, point and signs as their ASCII ones.
std::optional<double> expectedPeriodSeconds(const QString& text) {
    QString ascii;
    for (const QChar c : text.trimmed()) {
        const char16_t u = c.unicode();
        if (u >= 0xFF10 && u <= 0xFF19)
            ascii += QChar(u'0' + (u - 0xFF10));
        else if (u == 0xFF0E || u == 0xFF0D || u == 0xFF0B)
            ascii += QChar(u - 0xFF00 + 0x20);
        else
            ascii += c;
    }
    bool ok = false;
    const double minutes = ascii.toDouble(&ok);
    const double seconds = std::nearbyint(minutes * 60.0);
    if (!ok || !std::isfinite(minutes) || seconds < -2147483648.0 || seconds > 2147483647.0)
        return std::nullopt;
    return seconds;
}

// Checks start at the first tick once the period has passed since the last,
// and only then; no number, a message and no check at all.
void checkPeriod(const QString& text, quint8 clock) {
    Fixture f;
    f.clock.startSeconds = 86400 - clock * 15.0;
    f.statePoll.setInterval(0);  // the check's polls matter not here
    f.AutoSend.setValue(0);      // so an open check gives way
    f.checkTime.setText(text);
    tickAutoCheck(f);
    pressConnect(f);
    const std::optional<double> seconds = expectedPeriodSeconds(text);
    if (!seconds) {
        check(f.checkSocket.connectCount == 0, "a check started on no period");
        check(f.messageBoxes.boxes.size() == 1, "no period and no message");
        f.loop.advance(kWindowMs);
        check(f.checkSocket.connectCount == 0, "a periodic start without a period");
        return;
    }
    check(f.checkSocket.connectCount == 1, "the first check did not start");
    QList<qint64> starts = {f.loop.now()};
    int seen = 1;
    while (f.loop.now() < kWindowMs) {
        f.loop.advance(kPeriodTickMs);
        if (f.checkSocket.connectCount > seen) {
            check(f.checkSocket.connectCount == seen + 1, "two starts at one tick");
            seen = f.checkSocket.connectCount;
            starts << f.loop.now();
        }
    }

    const qint64 periodMs = qint64(*seconds) * 1000;
    for (qsizetype i = 1; i < starts.size(); ++i) {
        const qint64 gap = starts[i] - starts[i - 1];
        check(gap >= periodMs, "a periodic start before the period passed");
        check(gap < std::max(periodMs, qint64(0)) + kPeriodTickMs + 1000,
              "a periodic start late by more than a tick");
    }
    if (periodMs + 2 * kPeriodTickMs < kWindowMs)
        check(starts.size() > 1, "no periodic start although the period passed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader input(data, size);
    const quint8 clock = input.byte();
    const QString text = QString::fromUtf8(input.rest());
    if (text.size() > 256) return -1;  // no box holds more than a line
    checkPorts(text);
    checkPeriod(text, clock);
    return 0;
}
