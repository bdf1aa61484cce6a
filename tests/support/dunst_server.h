#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <memory>

#include "support/dbus_session.h"

namespace korvex::test {

// dunst as the notification service on a bus of the test's own, with the
// configuration the test wrote (its script records each notice). Stopped by
// its PID; it also ends when the test does.
class DunstServer {
public:
    DunstServer() = default;
    ~DunstServer();
    DunstServer(const DunstServer&) = delete;
    DunstServer& operator=(const DunstServer&) = delete;

    // Starts it in `env` (the display and the folders it may write) on `bus`
    // and waits until it owns the notification service's name. On failure
    // says why.
    bool start(const DbusSession& bus, QProcessEnvironment env, const QString& config,
               QString* why = nullptr);
    void stop();

    // Writes a configuration to `path` that runs `script` for every notice.
    // Duplicates are not stacked: a notice stacked as one with another would
    // hide that it stood beside it instead of replacing it.
    static bool writeRecordingConfig(const QString& path, const QString& script);

private:
    std::unique_ptr<QProcess> m_process;
};

}  // namespace korvex::test
