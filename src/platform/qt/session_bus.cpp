#include "platform/qt/session_bus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QtGlobal>

namespace korvex {

namespace {

// An address libdbus reads as no bus at all, and never as "start one".
constexpr char kNoBus[] = "disabled:";

bool userBusSocket() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) return false;
    struct stat info {};
    const QByteArray path = runtime + "/bus";
    return ::stat(path.constData(), &info) == 0 && S_ISSOCK(info.st_mode) &&
           info.st_uid == ::getuid();
}

}  // namespace

bool keepSessionBusFromAutolaunching() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || userBusSocket()) return true;
    qputenv("DBUS_SESSION_BUS_ADDRESS", kNoBus);
    return false;
}

}  // namespace korvex
