#pragma once

#include <QString>

#include "platform/registry_api.h"
#include "platform/services.h"
#include "settings/mod_reg.h"
#include "settings/setting_texts.h"

namespace korvex {

// The main window's readers of the settings, for the alarm channels and the
// check at the moment they need them. Nothing is cached: every call reads
// the store. The texts are as read; no default stands in for an empty one.
//
// Each reader comes twice: with the registry warning boxes, shown for a
// failed read before it returns, and quiet, for a reading that is tried
// again in the background; the quiet one waits at most `lockWaitMs` in all
// for another program's lock on the store.
//
// `missing` is only ever a value that was read and found empty or not
// stored: a read that failed is `unreadable`, with the status of the first
// failure in `readStatus`, and says nothing about what is stored.

struct MailSettings {
    QString server;
    QString port;
    QString mailTo;
    QString mailFrom;
    settings::MailSecurity security = settings::MailSecurity::None;
    QString user;  // empty: no login
    // Never read from the store: the secret store's (SecretStore), put in
    // by whoever fetched it, for as long as the mail needs it.
    QString password;
    // Any of the four first is empty: no mail can go out.
    bool missing = false;
    bool unreadable = false;
    qint32 readStatus = 0;
};

struct ModemSettings {
    QString comNum;
    QString comSpeed;
    QString initAt;
    QString cmdMode;
    QString telNum;
    QString sendMsg;
    // No telephone number: nothing can be dialled.
    bool missing = false;
    bool unreadable = false;
    qint32 readStatus = 0;
};

// How a continuing outage raises the alarm again ("alarm repeat").
struct AlarmSettings {
    settings::AlarmRepeat repeat = settings::AlarmRepeat::EachFailure;
    int minutes = 0;  // for EveryMinutes, 1 to settings::kMaxRepeatMinutes
    bool unreadable = false;
    qint32 readStatus = 0;
};

// How the check judges what it gets.
struct CheckSettings {
    // A certificate that expires within this many days is warned of.
    int certWarnDays = settings::kDefaultCertWarnDays;
    // A 5xx answer fails the check.
    bool judgeStatus = true;
    // With judgeStatus, 4xx and 3xx answers fail it too.
    bool judge4xx3xx = false;
    // A plain HTTP check sends "Host: " too, as a TLS check always does.
    bool plainHostLine = false;
    bool unreadable = false;
    qint32 readStatus = 0;
};

// The mail reader also reads "smtp security" and "smtp user"; their failed
// reads show a box only for a status that none of the four before them
// showed, so a store that fails every read still shows one box per value of
// the four, and no more.
MailSettings loadMailSettings(RegistryApi& registry, MessageBoxes& messageBoxes);
MailSettings loadMailSettings(RegistryApi& registry, int lockWaitMs = Mod_reg::kReadingLockWaitMs);
ModemSettings loadModemSettings(RegistryApi& registry, MessageBoxes& messageBoxes);
ModemSettings loadModemSettings(RegistryApi& registry,
                                int lockWaitMs = Mod_reg::kReadingLockWaitMs);
AlarmSettings loadAlarmSettings(RegistryApi& registry, MessageBoxes& messageBoxes);
AlarmSettings loadAlarmSettings(RegistryApi& registry,
                                int lockWaitMs = Mod_reg::kReadingLockWaitMs);
CheckSettings loadCheckSettings(RegistryApi& registry, MessageBoxes& messageBoxes);
CheckSettings loadCheckSettings(RegistryApi& registry,
                                int lockWaitMs = Mod_reg::kReadingLockWaitMs);

// Read without boxes first, so that a store another program holds is left to
// the caller to say once or to wait out, rather than a box per value; any
// other failure is read again with its boxes.
MailSettings loadMailSettingsUnlessBusy(RegistryApi& registry, MessageBoxes& messageBoxes);
ModemSettings loadModemSettingsUnlessBusy(RegistryApi& registry, MessageBoxes& messageBoxes);

// The registry warning box for a nonzero status; nothing for 0. The settings
// dialog and the readers show the same box.
void showRegistryError(MessageBoxes& messageBoxes, qint32 status);

// What that box says: the registry's own text where its table has one, else
// a text of ours, so that no status the store gives shows an empty box.
QString registryBoxText(qint32 status);

}  // namespace korvex
