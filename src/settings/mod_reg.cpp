#include "settings/mod_reg.h"

#include <QByteArray>
#include <QHash>

namespace korvex {

namespace {

// The store keeps 8-bit text; its code page is UTF-8.
QByteArray toAnsi(const QString& text) {
    return text.toUtf8();
}
QString fromAnsi(const QByteArray& bytes) {
    return QString::fromUtf8(bytes);
}

}  // namespace

qint32 Mod_reg::createKey(const QString& keyPath) {
    if (keyPath.isEmpty()) return kInvalidKey;
    RegistryApi::Handle key = 0;
    const qint32 status = m_api.RegCreateKeyEx(toAnsi(keyPath), key);
    if (status == 0) m_api.RegCloseKey(key);
    return status;
}

bool Mod_reg::keyExists(const QString& keyPath) {
    if (keyPath.isEmpty()) return false;
    RegistryApi::Handle key = 0;
    if (m_api.RegOpenKeyEx(toAnsi(keyPath), key) != 0) return false;
    m_api.RegCloseKey(key);
    return true;
}

qint32 Mod_reg::setStringValue(const QString& keyPath, const QString& valueName,
                               const QString& text) {
    // A text is stored with its terminating zero; an empty one as no bytes.
    QByteArray bytes = toAnsi(text);
    if (!text.isEmpty()) bytes += '\0';
    return setValueBytes(keyPath, valueName, bytes);
}

qint32 Mod_reg::setValueBytes(const QString& keyPath, const QString& valueName,
                              const QByteArray& bytes) {
    if (keyPath.isEmpty()) return kInvalidKey;
    if (valueName.isEmpty()) return kInvalidKey;
    RegistryApi::Handle key = 0;
    qint32 status = m_api.RegCreateKeyEx(toAnsi(keyPath), key);
    if (status != 0) return status;
    status = m_api.RegSetValueEx(key, toAnsi(valueName), RegistryApi::kRegSz, bytes.constData(),
                                 quint32(bytes.size()));
    m_api.RegCloseKey(key);
    return status;
}

qint32 Mod_reg::getStringValue(const QString& keyPath, const QString& valueName, QString& text,
                               QByteArray* stored) {
    text.clear();
    if (stored) stored->clear();
    if (keyPath.isEmpty()) return kInvalidKey;
    if (valueName.isEmpty()) return kInvalidKey;
    RegistryApi::Handle key = 0;
    qint32 status = m_api.RegCreateKeyEx(toAnsi(keyPath), key);
    // A store on a read-only disk, or one whose file or folder this user
    // may not write, still holds the settings: read them without writing.
    if (status == RegistryApi::kAccessDenied) {
        status = m_api.RegOpenKeyEx(toAnsi(keyPath), key);
        // No such key, or no store at all: no value either.
        if (status == RegistryApi::kFileNotFound) return 0;
    }
    if (status != 0) return status;
    const QByteArray name = toAnsi(valueName);

    // Size first; only the count it leaves behind matters, not its status.
    quint32 type = RegistryApi::kRegSz;
    quint32 word = 0;
    quint32 count = 0;
    m_api.RegQueryValueEx(key, name, type, reinterpret_cast<char*>(&word), count);
    if (count < 2) {
        m_api.RegCloseKey(key);
        return 0;
    }

    // One byte more than asked for, all blanks; the call may fill `count` of them.
    QByteArray buffer(qsizetype(count) + 1, ' ');
    type = RegistryApi::kRegSz;
    quint32 capacity = count;
    status = m_api.RegQueryValueEx(key, name, type, buffer.data(), capacity);
    m_api.RegCloseKey(key);
    text = fromAnsi(buffer);
    if (status != 0) return status;
    if (stored) *stored = buffer.left(qsizetype(capacity));
    const qsizetype zero = text.indexOf(QChar(0));
    if (zero >= 0) text.truncate(zero);
    return 0;
}

QString Mod_reg::registryErrorText(qint32 status) {
    static const QHash<qint32, QString> texts = {
        {1009, QStringLiteral("レジストリデータベースが壊れています")},
        {1010, QStringLiteral("レジストリキーが無効です")},
        {1011, QStringLiteral("レジストリキーをオープンできません")},
        {1012, QStringLiteral("レジストリキーを読みとれません")},
        {1013, QStringLiteral("レジストリキーに書き込めません")},
        {1014, QStringLiteral(
                   "ログや代替コピーを使ってレジストリデータベースのファイルの1つを復旧しました"
                   "（復旧は成功しました）")},
        {1015,
         QStringLiteral(
             "レジストリが壊れています。レジストリデータを含むファイルの1つが壊れているか,"
             "メモリ内のファイルのイメージが壊れているか、ログや代替コピーがないか壊れているために"
             "復旧できなかった、などの原因が考えられます")},
        {1016,
         QStringLiteral(
             "レジストリが修復不可能な入出力命令を実行しました。レジストリイメージを含むファイルの"
             "1つに対して、読み出し書き込み、フラッシュができませんでした")},
        {1017, QStringLiteral("システムはレジストリにファイルをロードまたは復旧しようとしましたが指"
                              "定されたファイルは"
                              "レジストリファイルの形式ではありません")},
        {1018,
         QStringLiteral("削除のマークが付けられたレジストリキーに不正な操作をしようとしました")},
        {1019, QStringLiteral("レジストリログに必要なスペースを割り当てることができませんでした")},
        {1020, QStringLiteral(
                   "すでにサブキーや値を持つレジストリキーにはシンボリックリンクを作成できません")},
        {1021, QStringLiteral("揮発性親キーの下に不揮発性のサブキーを作ることはできません")},
        {1369,
         QStringLiteral("レジストリのサブツリーのトランザクションは要求された操作と相容れません")},
    };
    return texts.value(status);
}

}  // namespace korvex
