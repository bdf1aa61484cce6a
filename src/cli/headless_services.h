#pragma once

#include <QString>
#include <QStringList>

#include "platform/event_log.h"
#include "platform/notifier.h"
#include "platform/registry_api.h"
#include "platform/serial_port.h"
#include "platform/services.h"

namespace korvex::cli {

// The main window's gateways to everything outside it, for the check with no
// window: nothing beeps, pops up, dials or is stored. The engine that runs
// the check raises its own alarms from what the check reports.

// Keeps what a box would have said: a check that did not start says why.
class SilentMessageBoxes : public MessageBoxes {
public:
    void show(const QString& text, const QString& title, MessageIcon icon) override;
    QStringList texts;
};

class SilentSound : public Sound {
public:
    void beep() override {}
};

class SilentNotifier : public Notifier {
public:
    void notify(const QString&, const QString&) override {}
};

// The engine keeps its own record of every check.
class NoEventLog : public EventLog {
public:
    void record(const QString&) override {}
};

class NoForms : public FormHost {
public:
    void showOptionForm() override {}
    void showVerForm() override {}
};

// Only the window's end button ends the process; the check has none.
class NoProcessEnd : public ProcessEnd {
public:
    void endProcess() override {}
};

// No modem: the port never opens.
class NoSerialPort : public SerialPort {
public:
    int CommPort() const override { return m_port; }
    void setCommPort(int port) override { m_port = port; }
    void setSettings(const QString&) override {}
    void setNullDiscard(bool) override {}
    void setRTSEnable(bool) override {}
    bool PortOpen() const override { return false; }
    void setPortOpen(bool) override {}
    bool setOutput(const QString&) override { return false; }
    QString Input() override { return QString(); }
    int CommEvent() const override { return 0; }
    void setOnComm(std::function<void()>) override {}

private:
    int m_port = 1;
};

// No settings store: every value is missing and nothing can be written, so
// the check neither reads nor changes the desktop program's settings.
class NoRegistry : public RegistryApi {
public:
    qint32 RegCreateKeyEx(const QByteArray&, Handle& key) override;
    qint32 RegSetValueEx(Handle, const QByteArray&, quint32, const char*, quint32) override;
    qint32 RegQueryValueEx(Handle, const QByteArray&, quint32&, char*, quint32& byteCount) override;
    qint32 RegCloseKey(Handle) override;
};

}  // namespace korvex::cli
