#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace korvex::test {

class DbusSession;

// GNOME Keyring's Secret Service (org.freedesktop.secrets) on a session bus
// of the test's own, with HOME, XDG_RUNTIME_DIR and XDG_DATA_HOME in a
// temporary folder: the login keyring is made with the password given on
// the first start and unlocked with it on every start, so a client on that
// bus (libsecret, QtKeychain) stores and reads secrets without a prompt.
// stop() and start() again keep the folders: a stored secret survives.
class SecretService {
public:
    SecretService(const DbusSession& bus, const QString& keyringPassword);
    ~SecretService();
    SecretService(const SecretService&) = delete;
    SecretService& operator=(const SecretService&) = delete;

    // Starts the daemon and waits until it owns its name on the bus. On
    // failure says why.
    bool start(QString* why = nullptr);
    void stop();
    bool running() const { return m_daemon.state() != QProcess::NotRunning; }

    // Points a client's environment at the bus and the keyring's folders.
    void addTo(QProcessEnvironment& env) const;
    QProcessEnvironment environment() const;
    // The keyring files (login.keyring) live in <dataHome>/keyrings.
    QString dataHome() const;
    // Its temporary folder: the home, the runtime and the data folders.
    QString folder() const { return m_dir.path(); }

private:
    const DbusSession& m_bus;
    QString m_password;
    QTemporaryDir m_dir;
    QProcess m_daemon;
};

}  // namespace korvex::test
