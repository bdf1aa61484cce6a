#include "ui/tray_status_icon.h"

#include <QAction>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "ui/window_look.h"

namespace korvex {

TrayStatusIcon::TrayStatusIcon() {
    m_connect = m_menu.addAction(QStringLiteral("接続"));
    QAction* end = m_menu.addAction(QStringLiteral("終了"));
    connect(m_connect, &QAction::triggered, this, [this] {
        if (m_onConnect) m_onConnect();
    });
    connect(end, &QAction::triggered, this, [this] {
        if (m_onEnd) m_onEnd();
    });
    connect(&m_menu, &QMenu::aboutToShow, this, [this] {
        if (m_onMenuOpening) m_onMenuOpening();
    });
    // Asked once: where no tray runs now, the program goes on as it would
    // without one.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    m_tray = new QSystemTrayIcon(this);
    m_tray->setContextMenu(&m_menu);
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
                    return;
                if (m_onActivated) m_onActivated();
            });
}

TrayStatusIcon::~TrayStatusIcon() {
    // The icon goes before the menu it shows.
    delete m_tray;
}

bool TrayStatusIcon::shown() const {
    return m_tray && m_tray->isVisible();
}

QColor TrayStatusIcon::dotColour(Colour colour) {
    switch (colour) {
        case Colour::Green:
            return QColor(0x1e, 0xa0, 0x3c);
        case Colour::Red:
            return QColor(0xdc, 0x14, 0x1e);
        case Colour::Grey:
            break;
    }
    return QColor(0x8c, 0x8c, 0x8c);
}

QIcon TrayStatusIcon::picture(Colour colour) {
    const QIcon base = programIcon();
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap = base.pixmap(QSize(size, size));
        pixmap.setDevicePixelRatio(1.0);
        if (pixmap.size() != QSize(size, size))
            pixmap = pixmap.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // A white ring keeps the dot apart from the picture under it.
        const QPointF middle(size * 0.75, size * 0.75);
        const qreal radius = size * 0.25;
        painter.setPen(QPen(Qt::white, qMax(1.0, size / 16.0)));
        painter.setBrush(dotColour(colour));
        painter.drawEllipse(middle, radius - size / 32.0, radius - size / 32.0);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void TrayStatusIcon::show(Colour colour, const QString& toolTip) {
    if (!m_tray) return;
    // Each change reaches the tray as a signal of its own; the same state
    // again sends none.
    if (m_colour != colour) {
        m_colour = colour;
        m_tray->setIcon(picture(colour));
    }
    if (m_toolTip != toolTip) {
        m_toolTip = toolTip;
        m_tray->setToolTip(toolTip);
    }
    if (!m_tray->isVisible()) m_tray->show();
}

void TrayStatusIcon::setConnectCaption(const QString& caption) {
    if (m_connect->text() != caption) m_connect->setText(caption);
}

}  // namespace korvex
