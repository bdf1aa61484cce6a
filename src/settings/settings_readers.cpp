#include "settings/settings_readers.h"

#include "settings/settings_schema.h"

namespace korvex {

void ShowRegistryErrorBox(MessageBoxes& messageBoxes, qint32 status) {
    if (status == 0) return;
    messageBoxes.show(Mod_reg::RegistryErrorText(status), QStringLiteral("レジストリエラー"),
                      MessageIcon::Exclamation);
}

SettingsReaders::SettingsReaders(RegistryApi& registry, MessageBoxes& messageBoxes)
    : m_reg(registry), m_messageBoxes(messageBoxes) {}

void SettingsReaders::ShowRegistryError(qint32 status) {
    ShowRegistryErrorBox(m_messageBoxes, status);
}

void SettingsReaders::Read(const QString& valueName, QString& text) {
    ShowRegistryError(m_reg.GetStringValue(settings::kSettingsKey, valueName, text));
}

void SettingsReaders::LoadMailSettings(qint16& flag, QString& server, QString& port,
                                       QString& mailTo, QString& mailFrom) {
    Read(settings::kSmtpServer, server);
    Read(settings::kSmtpPort, port);
    Read(settings::kMailTo, mailTo);
    Read(settings::kMailFrom, mailFrom);
    if (server.isEmpty() || port.isEmpty() || mailTo.isEmpty() || mailFrom.isEmpty()) flag = 1;
}

void SettingsReaders::LoadModemSettings(qint16& flag, QString& comNum, QString& comSpeed,
                                        QString& initAt, QString& cmdMode, QString& telNum,
                                        QString& sendMsg) {
    Read(settings::kComNum, comNum);
    Read(settings::kComSpeed, comSpeed);
    Read(settings::kInitAt, initAt);
    Read(settings::kCmdMode, cmdMode);
    Read(settings::kTelNum, telNum);
    Read(settings::kSendMsg, sendMsg);
    if (telNum.isEmpty()) flag = 1;
}

}  // namespace korvex
