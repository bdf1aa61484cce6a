#pragma once

#include <QByteArray>
#include <QString>

#include "check/check.h"
#include "check/page_text.h"
#include "platform/encoding_guesser.h"
#include "platform/services.h"
#include "platform/timer.h"
#include "shared/monitor_log.h"

namespace korvex {

// What a check writes to the monitor pane: its two start lines, the answer's
// text with one entry per arrival, and the line for the server's close. The
// window and korvex-check write the same lines.
class CheckTranscript {
public:
    // `holdTimer` bounds how long arrivals wait while the page's encoding is
    // still undecided.
    CheckTranscript(MonitorLog& log, const Clock& clock, EncodingGuesser& guesser,
                    Timer& holdTimer);
    CheckTranscript(const CheckTranscript&) = delete;
    CheckTranscript& operator=(const CheckTranscript&) = delete;

    // A check starts: the pane is emptied, then the start lines, with the
    // host and the port as typed.
    void begin(const QString& host, const QString& portText);
    // One arrival of the answer.
    void take(const QByteArray& bytes);
    // A line of the check's own between them (a certificate about to expire).
    void note(const QString& line);
    // The answer is over: whatever waits for its encoding is shown.
    void finish();
    // The server closed its side: the rest of the answer, then the line.
    void serverClosed();
    // The check is over: the server's close where it closed, or where its
    // answer came whole and the rules failed it; else only the answer's rest.
    void end(const Check::Outcome& outcome);

private:
    MonitorLog& m_log;
    const Clock& m_clock;
    PageText m_text;
};

}  // namespace korvex
