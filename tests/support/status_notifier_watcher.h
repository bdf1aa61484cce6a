#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QDBusServiceWatcher;

namespace korvex::test {

class DbusSession;

// One picture of a StatusNotifierItem's icon: ARGB32, network byte order.
struct TrayPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};

// What a StatusNotifierItem shows, read from its properties.
struct TrayItemProperties {
    QString id;
    QString title;
    QString status;  // "Active", "Passive" or "NeedsAttention"
    QString iconName;
    QList<TrayPixmap> iconPixmap;
    QString toolTipIconName;
    QList<TrayPixmap> toolTipIconPixmap;
    QString toolTipTitle;
    QString toolTipText;
    QString error;  // why they could not be read; empty when they were

    bool ok() const { return error.isEmpty(); }
};

// The desktop's tray as far as a status icon sees it, on the test's own
// session bus: org.kde.StatusNotifierWatcher at /StatusNotifierWatcher, with
// a host registered, so that QSystemTrayIcon (on Qt's D-Bus tray) shows its
// icon here. It records the items that register, drops those whose owner
// leaves the bus, and lets the test read an item's properties and activate
// it. An item is named as the watcher lists it: "<service><object path>".
class StatusNotifierWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    explicit StatusNotifierWatcher(const DbusSession& bus);
    ~StatusNotifierWatcher() override;

    // Connects to the bus and takes the watcher's name. On failure says why.
    bool start(QString* why = nullptr);

    QStringList registeredItems() const { return m_items; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

    TrayItemProperties properties(const QString& item) const;
    // Calls the item's Activate(x, y), as a click on the icon does. On
    // failure says why.
    bool activate(const QString& item, int x = 0, int y = 0, QString* why = nullptr) const;

public Q_SLOTS:
    // The D-Bus interface.
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& serviceOrPath);
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString& service);

Q_SIGNALS:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString& item);
    Q_SCRIPTABLE void StatusNotifierItemUnregistered(const QString& item);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();
    Q_SCRIPTABLE void StatusNotifierHostUnregistered();
    // For the test: an item sent NewToolTip, NewIcon, NewTitle, NewStatus, ...
    void itemChanged(const QString& item, const QString& signalName);

private Q_SLOTS:
    void onItemSignal(const QDBusMessage& message);
    void onServiceGone(const QString& service);

private:
    struct Item {
        QString name;  // as listed: service and path
        QString service;
        QString path;
        QString owner;  // the unique name that sends its signals
    };
    const Item* find(const QString& name) const;

    const DbusSession& m_bus;
    QString m_connectionName;
    QDBusConnection m_connection;
    QDBusServiceWatcher* m_owners = nullptr;
    QList<Item> m_registered;
    QStringList m_items;
};

}  // namespace korvex::test
