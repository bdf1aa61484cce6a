#include "support/fake_serial_port.h"

namespace korvex::test {

void FakeSerialPort::setPortOpen(bool open) {
    if (!open) {
        if (m_open) ++closeCount;
        m_open = false;
        ++m_generation;
        return;
    }
    if (m_open) return;  // already open: the second opener fails, this one stays
    if (!existing.contains(m_port) || !acceptedSettings.contains(settings)) return;
    m_open = true;
    ++openCount;
    ++m_generation;
    m_input.clear();
}

bool FakeSerialPort::setOutput(const QString& text) {
    if (!m_open) return false;
    written << text;
    writtenAt << m_loop.now();
    writtenPort << m_port;
    if (onOutput) onOutput(text);
    return true;
}

QString FakeSerialPort::Input() {
    QString input = m_input;
    m_input.clear();
    return input;
}

void FakeSerialPort::receiveAfter(qint64 ms, const QString& text) {
    const int generation = m_generation;
    m_loop.scheduleAfter(ms, [this, generation, text] {
        if (generation != m_generation || !m_open) return;
        QString chars = text;
        if (nullDiscard) chars.remove(QChar(0));
        m_input += chars;
        m_event = kEvReceive;
        if (m_onComm) m_onComm();
    });
}

void FakeSerialPort::eventAfter(qint64 ms, int commEvent) {
    const int generation = m_generation;
    m_loop.scheduleAfter(ms, [this, generation, commEvent] {
        if (generation != m_generation || !m_open) return;
        m_event = commEvent;
        if (m_onComm) m_onComm();
    });
}

void FakeSerialPort::vanishAfter(qint64 ms) {
    const int generation = m_generation;
    m_loop.scheduleAfter(ms, [this, generation] {
        if (generation != m_generation || !m_open) return;
        m_open = false;
        ++m_generation;
        m_input.clear();
        m_event = kEvDeviceLost;
        if (m_onComm) m_onComm();
    });
}

}  // namespace korvex::test
