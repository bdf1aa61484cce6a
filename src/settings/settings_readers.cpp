#include "settings/settings_readers.h"

#include "settings/settings_schema.h"

namespace korvex {

QString RegistryBoxText(qint32 status) {
    const QString tableText = Mod_reg::RegistryErrorText(status);
    if (!tableText.isEmpty()) return tableText;
    switch (status) {
        case RegistryApi::kFileNotFound:
            return QStringLiteral(
                "レジストリの値が見つかりません（読み出しの途中で削除されました）");
        case RegistryApi::kAccessDenied:
            return QStringLiteral(
                "レジストリへのアクセスが拒否されました。設定ファイルまたはその"
                "フォルダに書き込む権限がありません");
        case RegistryApi::kInvalidHandle:
            return QStringLiteral("レジストリキーのハンドルが無効です");
        case RegistryApi::kNotEnoughMemory:
            return QStringLiteral("メモリが足りないため、レジストリを操作できませんでした");
        case RegistryApi::kInvalidParameter:
            return QStringLiteral(
                "値が大きすぎるか正しくないため、レジストリに書き込めませんでした");
        case RegistryApi::kDiskFull:
            return QStringLiteral("ディスクがいっぱいのため、レジストリに書き込めませんでした");
        case RegistryApi::kBadPathname:
            return QStringLiteral("レジストリキーのパスが正しくありません");
        case RegistryApi::kBusy:
            return QStringLiteral(
                "ほかのプログラムがレジストリを使用中のため、操作できませんでした。"
                "しばらくしてからやり直してください");
        case RegistryApi::kMoreData:
            return QStringLiteral(
                "レジストリの値が読み出しの途中で変わりました。もう一度やり直して"
                "ください");
        default:
            return QStringLiteral("レジストリの操作に失敗しました（エラー番号 %1）").arg(status);
    }
}

void ShowRegistryErrorBox(MessageBoxes& messageBoxes, qint32 status) {
    if (status == 0) return;
    messageBoxes.show(RegistryBoxText(status), QStringLiteral("レジストリエラー"),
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
    const auto wait = m_reg.LimitLockWait(Mod_reg::kReadingLockWaitMs);
    Read(settings::kSmtpServer, server);
    Read(settings::kSmtpPort, port);
    Read(settings::kMailTo, mailTo);
    Read(settings::kMailFrom, mailFrom);
    if (server.isEmpty() || port.isEmpty() || mailTo.isEmpty() || mailFrom.isEmpty()) flag = 1;
}

void SettingsReaders::LoadModemSettings(qint16& flag, QString& comNum, QString& comSpeed,
                                        QString& initAt, QString& cmdMode, QString& telNum,
                                        QString& sendMsg) {
    const auto wait = m_reg.LimitLockWait(Mod_reg::kReadingLockWaitMs);
    Read(settings::kComNum, comNum);
    Read(settings::kComSpeed, comSpeed);
    Read(settings::kInitAt, initAt);
    Read(settings::kCmdMode, cmdMode);
    Read(settings::kTelNum, telNum);
    Read(settings::kSendMsg, sendMsg);
    if (telNum.isEmpty()) flag = 1;
}

}  // namespace korvex
