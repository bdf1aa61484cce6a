#include "check/check_transcript.h"

namespace korvex {

CheckTranscript::CheckTranscript(MonitorLog& log, const Clock& clock, Timer& holdTimer)
    : m_log(log), m_clock(clock), m_holdTimer(holdTimer) {
    m_holdTimer.setOnTimer([this] {
        m_holdTimer.setInterval(0);
        show(m_text.release());
    });
}

void CheckTranscript::begin(const QString& host, const QString& portText) {
    m_holdTimer.setInterval(0);
    m_text.reset();
    m_log.clear();
    m_log.append(stamped(QStringLiteral("サーバに接続します"), m_clock));
    m_log.append(QStringLiteral("HOST:") + host + QStringLiteral(" PORT:") + portText);
}

void CheckTranscript::take(const QByteArray& bytes) {
    const QList<ReceivedText::Piece> pieces = m_text.take(bytes);
    if (!m_text.holding()) {
        m_holdTimer.setInterval(0);
    } else if (m_holdTimer.interval() == 0) {
        m_holdTimer.setInterval(kHoldMs);
    }
    show(pieces);
}

void CheckTranscript::finish() {
    m_holdTimer.setInterval(0);
    show(m_text.finish());
    m_text.reset();
}

void CheckTranscript::serverClosed() {
    finish();
    m_log.append(stamped(QStringLiteral("サーバへの接続を切断します"), m_clock));
}

void CheckTranscript::show(const QList<ReceivedText::Piece>& pieces) {
    for (const ReceivedText::Piece& piece : pieces) m_log.append(piece.text);
}

}  // namespace korvex
