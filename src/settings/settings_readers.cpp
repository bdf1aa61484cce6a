#include "settings/settings_readers.h"

#include "settings/mod_reg.h"
#include "settings/settings_schema.h"

namespace korvex {

namespace {

// One value of the settings key, with the box for a failed read.
QString read(Mod_reg& reg, MessageBoxes& messageBoxes, const QString& valueName) {
    QString text;
    ShowRegistryError(messageBoxes, reg.GetStringValue(settings::kSettingsKey, valueName, text));
    return text;
}

}  // namespace

QString registryBoxText(qint32 status) {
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

void ShowRegistryError(MessageBoxes& messageBoxes, qint32 status) {
    if (status == 0) return;
    messageBoxes.show(registryBoxText(status), QStringLiteral("レジストリエラー"),
                      MessageIcon::Exclamation);
}

MailSettings LoadMailSettings(RegistryApi& registry, MessageBoxes& messageBoxes) {
    Mod_reg reg(registry);
    const auto wait = reg.limitLockWait(Mod_reg::kReadingLockWaitMs);
    MailSettings s;
    s.server = read(reg, messageBoxes, settings::kSmtpServer);
    s.port = read(reg, messageBoxes, settings::kSmtpPort);
    s.mailTo = read(reg, messageBoxes, settings::kMailTo);
    s.mailFrom = read(reg, messageBoxes, settings::kMailFrom);
    s.missing =
        s.server.isEmpty() || s.port.isEmpty() || s.mailTo.isEmpty() || s.mailFrom.isEmpty();
    return s;
}

ModemSettings LoadModemSettings(RegistryApi& registry, MessageBoxes& messageBoxes) {
    Mod_reg reg(registry);
    const auto wait = reg.limitLockWait(Mod_reg::kReadingLockWaitMs);
    ModemSettings s;
    s.comNum = read(reg, messageBoxes, settings::kComNum);
    s.comSpeed = read(reg, messageBoxes, settings::kComSpeed);
    s.initAt = read(reg, messageBoxes, settings::kInitAt);
    s.cmdMode = read(reg, messageBoxes, settings::kCmdMode);
    s.telNum = read(reg, messageBoxes, settings::kTelNum);
    s.sendMsg = read(reg, messageBoxes, settings::kSendMsg);
    s.missing = s.telNum.isEmpty();
    return s;
}

}  // namespace korvex
