#pragma once

#include <QString>

#include "platform/registry_api.h"
#include "platform/services.h"

namespace korvex {

// The main window's readers of the mail and modem settings, for the alarm
// channels at the moment they need them. Nothing is cached: every call reads
// the store, and a failed read shows the registry warning box before it
// returns. The texts are as read; no default stands in for an empty one.

struct MailSettings {
    QString server;
    QString port;
    QString mailTo;
    QString mailFrom;
    // Any of the four is empty: no mail can go out.
    bool missing = false;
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
};

MailSettings LoadMailSettings(RegistryApi& registry, MessageBoxes& messageBoxes);
ModemSettings LoadModemSettings(RegistryApi& registry, MessageBoxes& messageBoxes);

// The registry warning box for a nonzero status; nothing for 0. The settings
// dialog and the readers show the same box.
void ShowRegistryError(MessageBoxes& messageBoxes, qint32 status);

// What that box says: the registry's own text where its table has one, else
// a text of ours, so that no status the store gives shows an empty box.
QString registryBoxText(qint32 status);

}  // namespace korvex
