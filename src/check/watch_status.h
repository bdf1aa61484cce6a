#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "alarm/outage.h"
#include "check/check.h"
#include "check/periodic_check.h"
#include "platform/controls.h"
#include "platform/services.h"
#include "platform/status_icon.h"

namespace korvex {

// What the status icon tells of.
struct WatchStatusSources {
    const Clock& clock;
    const Outage& outage;
    const PeriodicCheck& series;
    const Button& ConnBot;
    // The watched server as the window shows it (host:port).
    std::function<QString()> server;
};

// The status icon's colour, tool tip and menu caption: red while an outage
// is open, green while a series runs and its last check was good, grey
// otherwise; the tool tip names the server, the last check's time and
// result, and the outage's length.
class WatchStatus {
public:
    WatchStatus(StatusIcon& icon, const WatchStatusSources& sources);
    WatchStatus(const WatchStatus&) = delete;
    WatchStatus& operator=(const WatchStatus&) = delete;

    // A check ended by itself; `errorLine` is what a failed one shows.
    void checkEnded(const Check::Outcome& outcome, const QString& errorLine);
    // Shows what stands now.
    void refresh();

private:
    StatusIcon::Colour colour() const;
    QString toolTip() const;
    void menuOpening();

    StatusIcon& m_icon;
    WatchStatusSources m_s;
    struct LastCheck {
        QString stamp;
        bool good = false;
        QString result;
    };
    std::optional<LastCheck> m_last;
};

}  // namespace korvex
