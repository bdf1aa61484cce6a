#pragma once

#include <QString>
#include <functional>
#include <optional>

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
    MonitorLog& pane;
    const EventRecorder& events;
    // True once the program is ending: no wait is started any more.
    const bool& programEnding;
};

// The modem dial-out on the modem port, its waits counted by the
// half-second modem timer. The waits run on the timer's ticks and the
// port's events: nothing waits in a loop of its own, so the alarm's pop-up
// and the periodic checks go on while a dial-out runs.
class ModemDialer {
public:
    using FinishedHandler = std::function<void()>;

    ModemDialer(SerialPort& modemPort, Timer& modemTimer, const ModemServices& services);
    ModemDialer(const ModemDialer&) = delete;
    ModemDialer& operator=(const ModemDialer&) = delete;

    // Opens the port, sends the initialisation command and starts its wait;
    // the dial command and the hang-up follow from the waits. Returns at
    // once; dialling() says whether a dial-out is under way.
    void dialModem();
    // Hangs up and closes the port; a dial-out under way is given up.
    void hangUpModem();
    bool dialling() const { return m_wait != Wait::None; }
    // Runs when a dial-out that was under way is over: hung up, its port
    // lost, or given up.
    void setOnFinished(FinishedHandler handler) { m_onFinished = std::move(handler); }

private:
    // The wait under way: for the modem's answer to the initialisation
    // command, or to the dial command.
    enum class Wait { None, Init, Dial };
    enum class WaitEnd { Answered, TimedOut };

    void sendModemCommand(const QString& command);
    void startWait(Wait wait);
    void endWait(WaitEnd end);
    void portLost();
    void finish();
    // The wait under way as the event log names it.
    QString waitName() const;
    void recordModemEvent(const QString& event, const QString& comNum);
    void countTick();
    void takeInput();
    void readLines(const QString& input);
    void takeLine(const QString& line);

    SerialPort& m_port;
    Timer& m_timer;
    ModemServices m_s;
    FinishedHandler m_onFinished;

    // The latest chunk the modem sent, its line ends made CR LF, for the pane.
    QString m_received;
    // The modem's lines since the last command: that command, the line not
    // yet ended (none when it is too long or began before the command), and
    // the first result code that came.
    QString m_command;
    QString m_line;
    bool m_skipLine = false;
    std::optional<QString> m_result;
    Wait m_wait = Wait::None;
    qint16 m_limit = 0;  // ticks the running wait may take
    qint16 m_ticks = 0;  // ticks it has taken
    // The dial-out under way: its port as the settings name it, and the
    // number it dials.
    QString m_comNum;
    QString m_telNum;
};

}  // namespace korvex
