#pragma once

#include <QString>

#include "platform/registry_api.h"
#include "platform/serial_port.h"
#include "platform/services.h"
#include "platform/timer.h"
#include "shared/event_recorder.h"
#include "shared/monitor_log.h"

namespace korvex {

// What the dial-out stands on besides its port and timer.
struct ModemServices {
    const Clock& clock;
    MessageBoxes& messageBoxes;
    RegistryApi& registry;
    EventYield& yield;
    MonitorLog& pane;
    const EventRecorder& events;
    // True once the program is ending: a wait under way gives up.
    const bool& programEnding;
};

// The modem dial-out on the modem port, its waits counted by the
// half-second modem timer.
class ModemDialer {
public:
    ModemDialer(SerialPort& modemPort, Timer& modemTimer, const ModemServices& services);
    ModemDialer(const ModemDialer&) = delete;
    ModemDialer& operator=(const ModemDialer&) = delete;

    // Opens the port, initialises the modem, dials, waits and hangs up;
    // returns when the dial-out is over.
    void dialModem();
    void hangUpModem();

private:
    // How a wait stands: under way, or how it ended.
    enum class ModemStatus { Waiting, Answered, TimedOut };
    enum class WaitEnd { Answered, TimedOut, GivenUp, PortLost };

    void sendModemCommand(const QString& command);
    WaitEnd runWait(qint16 limit);
    // One wait, with its time-out or lost-port line; false when the
    // dial-out cannot go on (the program is ending, the port is gone).
    // `wait` names it in the event log.
    bool waitLoggingTimeOut(qint16 limit, const QString& comNum, const QString& wait);
    void recordModemEvent(const QString& event, const QString& comNum);
    void countTick();
    void takeInput();

    SerialPort& m_port;
    Timer& m_timer;
    ModemServices m_s;

    // The latest chunk the modem sent, its line ends made CR LF.
    QString m_received;
    ModemStatus m_status = ModemStatus::Waiting;
    qint16 m_limit = 0;  // ticks the running wait may take
    qint16 m_ticks = 0;  // ticks it has taken
    // The wait under way and its port, for the line of a dial-out that the
    // program end cuts short; empty between waits.
    QString m_wait;
    QString m_waitComNum;
};

}  // namespace korvex
