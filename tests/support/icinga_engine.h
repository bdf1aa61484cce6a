#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace korvex::test {

// A service's latest check result as Icinga 2 recorded it.
struct IcingaResult {
    QString state;      // "OK", "WARNING", "CRITICAL", "UNKNOWN"
    QString stateType;  // "HARD" or "SOFT"
    QString output;     // the plugin's first line, as Icinga keeps it
    QString perfdata;   // its performance data, as Icinga reformats it
};

// Debian's Icinga 2 run by the test as its own user from a temporary folder:
// its config, state, cache, run and log paths all in it, no API and no
// feature that needs certificates, only the checker and a perfdata file
// writer that records every service result (read by results()). One host,
// hostName() at 127.0.0.1, never checked itself; each service is checked
// every second, one attempt to a hard state. Stopped by its PID.
class IcingaEngine {
public:
    IcingaEngine();
    ~IcingaEngine();
    IcingaEngine(const IcingaEngine&) = delete;
    IcingaEngine& operator=(const IcingaEngine&) = delete;

    // "web"; its address is 127.0.0.1 ($address$ in a command).
    static QString hostName();

    // Before start(): a service whose check runs the program with its
    // arguments (no shell; Icinga resolves macros such as $address$ in them).
    void addService(const QString& name, const QStringList& commandLine);
    // Before start(): more of Icinga 2's own configuration, e.g. a
    // CheckCommand definition a test wants to try and a Service on
    // hostName() that uses it (`check_interval = 1s`, `max_check_attempts = 1`).
    void addConfig(const QString& text);

    // Starts the daemon (which checks the configuration first) and waits until it
    // runs its checker. On failure says why (Icinga's own words).
    bool start(QString* why = nullptr);
    void stop();

    // The latest result of each service checked so far, by name. Icinga
    // hands its file over once a second, so a result shows within about
    // a second after the check.
    QMap<QString, IcingaResult> results() const;
    // What the daemon said on its console so far.
    QString log();

private:
    QStringList definedPaths() const;

    QTemporaryDir m_dir;
    QString m_config;
    int m_services = 0;
    QProcess m_daemon;
    QByteArray m_log;
};

}  // namespace korvex::test
