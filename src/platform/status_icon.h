#pragma once

#include <QString>
#include <functional>

namespace korvex {

// This copy's icon in the desktop's tray (a StatusNotifierItem): its colour
// and tool tip say how the watched server stands, a click brings up the
// window, and its menu connects or disconnects and ends the program. Where
// the desktop has no tray nothing shows and nothing changes.
class StatusIcon {
public:
    enum class Colour {
        Grey,   // no series runs
        Green,  // the last check was good
        Red,    // an outage is open
    };

    virtual ~StatusIcon() = default;
    virtual void show(Colour colour, const QString& toolTip) = 0;
    // The caption of the menu's first item, which does what the connect
    // button does.
    virtual void setConnectCaption(const QString& caption) = 0;
    // Runs as the menu opens, before it is shown.
    virtual void setOnMenuOpening(std::function<void()> handler) = 0;
    virtual void setOnConnect(std::function<void()> handler) = 0;
    virtual void setOnEnd(std::function<void()> handler) = 0;
};

}  // namespace korvex
