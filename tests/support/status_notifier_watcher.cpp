#include "support/status_notifier_watcher.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QUuid>
#include <QVariantMap>

#include "support/dbus_session.h"

namespace korvex::test {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
constexpr int kCallMs = 5000;
// What an item sends when what it shows changes.
const char* const kItemSignals[] = {"NewTitle",       "NewIcon",    "NewAttentionIcon",
                                    "NewOverlayIcon", "NewToolTip", "NewStatus"};

// a(iiay)
QList<TrayPixmap> ReadPixmaps(const QDBusArgument& argument) {
    QList<TrayPixmap> pixmaps;
    argument.beginArray();
    while (!argument.atEnd()) {
        TrayPixmap pixmap;
        argument.beginStructure();
        argument >> pixmap.width >> pixmap.height >> pixmap.argb;
        argument.endStructure();
        pixmaps.append(pixmap);
    }
    argument.endArray();
    return pixmaps;
}

}  // namespace

StatusNotifierWatcher::StatusNotifierWatcher(const DbusSession& bus)
    : m_bus(bus),
      m_connectionName(QStringLiteral("status-notifier-watcher-") + QUuid::createUuid().toString()),
      m_connection(m_connectionName) {}

StatusNotifierWatcher::~StatusNotifierWatcher() {
    if (m_connection.isConnected()) {
        m_connection.unregisterObject(kWatcherPath);
        m_connection.unregisterService(kWatcherService);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool StatusNotifierWatcher::start(QString* why) {
    auto fail = [why](const QString& text) {
        if (why) *why = text;
        return false;
    };
    if (m_bus.address().isEmpty()) return fail(QStringLiteral("the session bus is not started"));
    m_connection = QDBusConnection::connectToBus(m_bus.address(), m_connectionName);
    if (!m_connection.isConnected())
        return fail(QStringLiteral("cannot connect to the bus: ") +
                    m_connection.lastError().message());
    m_owners = new QDBusServiceWatcher(this);
    m_owners->setConnection(m_connection);
    m_owners->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(m_owners, &QDBusServiceWatcher::serviceUnregistered, this,
            &StatusNotifierWatcher::onServiceGone);
    if (!m_connection.registerObject(kWatcherPath, this,
                                     QDBusConnection::ExportScriptableSlots |
                                         QDBusConnection::ExportScriptableSignals |
                                         QDBusConnection::ExportScriptableProperties))
        return fail(QStringLiteral("cannot register ") + kWatcherPath);
    if (!m_connection.registerService(kWatcherService))
        return fail(QStringLiteral("cannot take the name %1: %2")
                        .arg(kWatcherService, m_connection.lastError().message()));
    return true;
}

void StatusNotifierWatcher::RegisterStatusNotifierItem(const QString& serviceOrPath) {
    // An item names its service, or only its path on the caller's connection.
    Item item;
    if (serviceOrPath.startsWith(u'/')) {
        item.service = message().service();
        item.path = serviceOrPath;
    } else {
        item.service = serviceOrPath;
        item.path = kItemPath;
    }
    item.name = item.service + item.path;
    if (find(item.name)) return;
    const QDBusReply<QString> owner = m_connection.interface()->serviceOwner(item.service);
    if (!owner.isValid()) {
        sendErrorReply(QDBusError::ServiceUnknown, item.service);
        return;
    }
    item.owner = owner.value();
    for (const char* name : kItemSignals)
        m_connection.connect(item.service, item.path, kItemInterface, QLatin1String(name), this,
                             SLOT(onItemSignal(QDBusMessage)));
    m_owners->addWatchedService(item.service);
    m_registered.append(item);
    m_items.append(item.name);
    Q_EMIT StatusNotifierItemRegistered(item.name);
}

void StatusNotifierWatcher::RegisterStatusNotifierHost(const QString&) {
    // This one host is always there.
}

const StatusNotifierWatcher::Item* StatusNotifierWatcher::find(const QString& name) const {
    for (const Item& item : m_registered)
        if (item.name == name) return &item;
    return nullptr;
}

void StatusNotifierWatcher::onItemSignal(const QDBusMessage& message) {
    for (const Item& item : m_registered)
        if (item.owner == message.service() && item.path == message.path())
            Q_EMIT itemChanged(item.name, message.member());
}

void StatusNotifierWatcher::onServiceGone(const QString& service) {
    for (qsizetype i = m_registered.size() - 1; i >= 0; --i) {
        if (m_registered.at(i).service != service) continue;
        const QString name = m_registered.takeAt(i).name;
        m_items.removeAll(name);
        Q_EMIT StatusNotifierItemUnregistered(name);
    }
    m_owners->removeWatchedService(service);
}

TrayItemProperties StatusNotifierWatcher::properties(const QString& name) const {
    TrayItemProperties properties;
    const Item* item = find(name);
    if (!item) {
        properties.error = QStringLiteral("no item registered as ") + name;
        return properties;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        item->service, item->path, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("GetAll"));
    call << kItemInterface;
    const QDBusMessage reply = m_connection.call(call, QDBus::Block, kCallMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        properties.error = QStringLiteral("GetAll failed: ") + reply.errorMessage();
        return properties;
    }
    const QVariantMap values = qdbus_cast<QVariantMap>(reply.arguments().first());
    properties.id = values.value(QStringLiteral("Id")).toString();
    properties.title = values.value(QStringLiteral("Title")).toString();
    properties.status = values.value(QStringLiteral("Status")).toString();
    properties.iconName = values.value(QStringLiteral("IconName")).toString();
    const QVariant pixmaps = values.value(QStringLiteral("IconPixmap"));
    if (pixmaps.canConvert<QDBusArgument>())
        properties.iconPixmap = ReadPixmaps(pixmaps.value<QDBusArgument>());
    // (sa(iiay)ss): icon name, icon pictures, title, text.
    const QVariant toolTip = values.value(QStringLiteral("ToolTip"));
    if (toolTip.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = toolTip.value<QDBusArgument>();
        argument.beginStructure();
        argument >> properties.toolTipIconName;
        properties.toolTipIconPixmap = ReadPixmaps(argument);
        argument >> properties.toolTipTitle >> properties.toolTipText;
        argument.endStructure();
    }
    return properties;
}

bool StatusNotifierWatcher::activate(const QString& name, int x, int y, QString* why) const {
    const Item* item = find(name);
    QString error;
    if (!item) {
        error = QStringLiteral("no item registered as ") + name;
    } else {
        QDBusMessage call = QDBusMessage::createMethodCall(
            item->service, item->path, kItemInterface, QStringLiteral("Activate"));
        call << x << y;
        const QDBusMessage reply = m_connection.call(call, QDBus::Block, kCallMs);
        if (reply.type() == QDBusMessage::ReplyMessage) return true;
        error = QStringLiteral("Activate failed: ") + reply.errorMessage();
    }
    if (why) *why = error;
    return false;
}

}  // namespace korvex::test
