#pragma once

#include <QList>
#include <QString>
#include <functional>

#include "platform/status_icon.h"

namespace korvex::test {

// Keeps what the icon was last told to show, and each change of it; the test
// plays the operator's clicks on it.
class FakeStatusIcon : public StatusIcon {
public:
    struct Shown {
        Colour colour;
        QString toolTip;
    };

    void show(Colour colour, const QString& toolTip) override {
        if (!shown.isEmpty() && shown.last().colour == colour && shown.last().toolTip == toolTip)
            return;
        shown.append({colour, toolTip});
    }
    void setConnectCaption(const QString& caption) override { connectCaption = caption; }
    void setOnMenuOpening(std::function<void()> handler) override {
        onMenuOpening = std::move(handler);
    }
    void setOnConnect(std::function<void()> handler) override { onConnect = std::move(handler); }
    void setOnEnd(std::function<void()> handler) override { onEnd = std::move(handler); }

    Colour colour() const { return shown.isEmpty() ? Colour::Grey : shown.last().colour; }
    QString toolTip() const { return shown.isEmpty() ? QString() : shown.last().toolTip; }
    // The menu opened, as the tray opens it: its first item's caption then.
    QString openMenu() {
        if (onMenuOpening) onMenuOpening();
        return connectCaption;
    }

    QList<Shown> shown;
    QString connectCaption;
    std::function<void()> onMenuOpening;
    std::function<void()> onConnect;
    std::function<void()> onEnd;
};

}  // namespace korvex::test
