#pragma once

#include <QColor>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "platform/status_icon.h"

class QAction;
class QSystemTrayIcon;

namespace korvex {

// The status icon on QSystemTrayIcon: a StatusNotifierItem where the desktop
// runs a StatusNotifierWatcher (Qt's D-Bus tray), an XEmbed icon where it has
// only that tray, nothing where it has none. Each copy of the program has an
// icon of its own.
class TrayStatusIcon : public QObject, public StatusIcon {
    Q_OBJECT
public:
    TrayStatusIcon();
    ~TrayStatusIcon() override;
    TrayStatusIcon(const TrayStatusIcon&) = delete;
    TrayStatusIcon& operator=(const TrayStatusIcon&) = delete;

    void show(Colour colour, const QString& toolTip) override;
    void setConnectCaption(const QString& caption) override;
    void setOnMenuOpening(std::function<void()> handler) override {
        m_onMenuOpening = std::move(handler);
    }
    void setOnConnect(std::function<void()> handler) override { m_onConnect = std::move(handler); }
    void setOnEnd(std::function<void()> handler) override { m_onEnd = std::move(handler); }
    // A click on the icon.
    void setOnActivated(std::function<void()> handler) { m_onActivated = std::move(handler); }

    // Whether an icon is in a tray.
    bool shown() const;

    // The program's icon with a dot of the colour at its lower right, its
    // middle three quarters across and down.
    static QIcon picture(Colour colour);
    static QColor dotColour(Colour colour);

private:
    QSystemTrayIcon* m_tray = nullptr;  // none where the desktop has no tray
    QMenu m_menu;
    QAction* m_connect = nullptr;
    std::optional<Colour> m_colour;
    QString m_toolTip;
    std::function<void()> m_onMenuOpening;
    std::function<void()> m_onConnect;
    std::function<void()> m_onEnd;
    std::function<void()> m_onActivated;
};

}  // namespace korvex
