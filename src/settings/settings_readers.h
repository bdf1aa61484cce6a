#pragma once

#include <QString>

#include "platform/services.h"
#include "settings/mod_reg.h"

namespace korvex {

// The main window's readers of the mail and modem settings, and its registry
// warning box. Nothing is cached: every call reads the store.
class SettingsReaders {
public:
    SettingsReaders(RegistryApi& registry, MessageBoxes& messageBoxes);

    // Sets `flag` to 1 when any of the four is empty; never back to 0.
    void LoadMailSettings(qint16& flag, QString& server, QString& port, QString& mailTo,
                          QString& mailFrom);
    // Sets `flag` to 1 when the telephone number is empty; never back to 0.
    void LoadModemSettings(qint16& flag, QString& comNum, QString& comSpeed, QString& initAt,
                           QString& cmdMode, QString& telNum, QString& sendMsg);
    void ShowRegistryError(qint32 status);

private:
    void Read(const QString& valueName, QString& text);

    Mod_reg m_reg;
    MessageBoxes& m_messageBoxes;
};

// The warning box for a nonzero registry status.
void ShowRegistryErrorBox(MessageBoxes& messageBoxes, qint32 status);

// What that box says: the registry's own text where its table has one, else
// a text of ours, so that no status the store gives shows an empty box.
QString RegistryBoxText(qint32 status);

}  // namespace korvex
