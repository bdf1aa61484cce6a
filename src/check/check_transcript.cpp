/*
 * Turns a check's progress into monitor pane lines: begin() empties the pane and writes the start
 * lines, arrivals pass through m_text, whose callback appends the text, and end() finishes the
 * account.
 */
#include "check/check_transcript.h"

namespace korvex {

CheckTranscript::CheckTranscript(MonitorLog& log, const Clock& clock, EncodingGuesser& guesser,
                                 Timer& holdTimer)
    : m_log(log), m_clock(clock), m_text(guesser, holdTimer) {
    m_text.setOnText([this](const QString& text, qsizetype) { m_log.append(text); });
}

void CheckTranscript::begin(const QString& host, const QString& portText) {
    m_text.start();
    m_log.clear();
    m_log.append(stamped(QStringLiteral("サーバに接続します"), m_clock));
    m_log.append(QStringLiteral("HOST:") + host + QStringLiteral(" PORT:") + portText);
}

void CheckTranscript::take(const QByteArray& bytes) {
    m_text.take(bytes);
}

void CheckTranscript::note(const QString& line) {
    // Text still held goes out first, so the line stands after the bytes that came before it.
    finish();
    m_log.append(line);
}

void CheckTranscript::finish() {
    m_text.finish();
    m_text.start();
}

void CheckTranscript::serverClosed() {
    finish();
    m_log.append(stamped(QStringLiteral("サーバへの接続を切断します"), m_clock));
}

void CheckTranscript::end(const Check::Outcome& outcome) {
    // A judged 503 gets the close line although its end is Failed; a timeout does not.
    if (outcome.end == Check::End::Closed || outcome.judged)
        serverClosed();
    else
        finish();
}

}  // namespace korvex
