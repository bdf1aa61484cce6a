#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace korvex::test {

// A D-Bus session bus of the test's own. It starts no service on demand:
// what answers on it is what the test started there.
class DbusSession {
public:
    DbusSession() = default;
    ~DbusSession();
    DbusSession(const DbusSession&) = delete;
    DbusSession& operator=(const DbusSession&) = delete;

    // Starts the bus and waits for its address. On failure says why.
    bool start(QString* why = nullptr);
    QString address() const { return m_address; }
    // Points a client's environment at this bus.
    void addTo(QProcessEnvironment& env) const;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

}  // namespace korvex::test
