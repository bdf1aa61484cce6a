#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "platform/controls.h"
#include "platform/registry_api.h"

namespace korvex {

// The main window's boxes that make up a watch: the server, the period and
// the switches.
struct WatchControls {
    TextBox& hostName;
    TextBox& hostPort;
    TextBox& checkURL;
    TextBox& checkTime;
    CheckBox& AutoCheck;
    CheckBox& AutoSend;
    CheckBox& Beep_Check;
    CheckBox& Pop_Check;
    CheckBox& Mail_Check;
    CheckBox& Com_Check;
};

// Whether the watch's check goes over TLS: the check's to know (a host
// pasted as "https://"), no box's.
struct WatchScheme {
    std::function<bool()> tls;
    std::function<void(bool tls)> setTls;
};

// What a start of the program asks of the watch, over what its profile
// remembers (the command line's --host, --port, --url, --period, --start).
struct WatchOverrides {
    std::optional<QString> host;
    std::optional<QString> port;
    std::optional<QString> url;
    std::optional<QString> period;  // ticks AutoCheck too
    bool start = false;             // the check, or the series, starts at once
};

// The watch of one copy of the program, kept in the store beside the
// settings under the copy's profile name, so that the next start of that
// copy shows the same server, scheme, period and switches.
class RememberedWatch {
public:
    static constexpr const char* kDefaultProfile = "default";

    RememberedWatch(const WatchControls& controls, RegistryApi& store, QString profile,
                    WatchScheme scheme = {});

    // Puts what the profile holds into the boxes; a profile never saved
    // leaves them as they are.
    void restore();
    // Puts the overrides into the boxes.
    void apply(const WatchOverrides& overrides);

    // A click waits for no lock: its watch is kept at the next save.
    static constexpr int kClickLockWaitMs = 0;
    static constexpr int kEndLockWaitMs = 500;
    // Stores the boxes as they are now; false when the store refused, or
    // another program held it longer than `lockWaitMs`.
    bool save(int lockWaitMs);

    const QString& profile() const { return m_profile; }

    // A profile name is part of a store key and of a file name: letters,
    // digits, '.', '_' and '-', 1 to 64 of them, not starting with '.'.
    static bool isValidProfileName(const QString& name);
    // The store key of a profile's values.
    static QString keyOf(const QString& profile);

private:
    WatchControls m_c;
    RegistryApi& m_store;
    QString m_profile;
    WatchScheme m_scheme;
};

}  // namespace korvex
