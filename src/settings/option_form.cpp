#include "settings/option_form.h"

#include <iterator>
#include <utility>

#include <QStringList>

#include "settings/settings_readers.h"
#include "settings/settings_schema.h"
#include "shared/numbers.h"

namespace korvex {

namespace {

// Position of the entry showing exactly `text`, or -1.
int indexOfEntry(const ComboBox& list, const QString& text) {
    for (int i = 0; i < list.count(); ++i) {
        if (list.itemText(i) == text) return i;
    }
    return -1;
}

QString selectedItemData(const ComboBox& list) {
    return QString::number(list.itemData(list.listIndex()));
}

constexpr int kCom1Index = 0;
constexpr int kSpeed9600Index = 1;

}  // namespace

OptionForm::OptionForm(const OptionFormControls& controls, Window& mainForm, RegistryApi& registry,
                       MessageBoxes& messageBoxes)
    : m_c(controls), m_mainForm(mainForm), m_reg(registry), m_messageBoxes(messageBoxes) {
    m_c.cancel_bot.setOnClick([this] { cancel_bot_Click(); });
    m_c.Command1.setOnClick([this] { Command1_Click(); });
}

qint32 OptionForm::read(const QString& valueName, QString& text) {
    return m_reg.GetStringValue(settings::kSettingsKey, valueName, text);
}

void OptionForm::loadBox(const QString& valueName, TextBox& box, const QString& fallback) {
    QString text;
    const qint32 status = read(valueName, text);
    box.setText(text.isEmpty() ? fallback : text);
    ShowRegistryError(m_messageBoxes, status);
}

void OptionForm::loadList(const QString& valueName, ComboBox& list, const QString& prefix,
                          int fallbackIndex, bool portNumber, ListEntry& loaded) {
    QString text;
    const qint32 status = read(valueName, text);
    int index = fallbackIndex;
    if (!text.isEmpty()) {
        index = indexOfEntry(list, prefix + text);
        // "03" or "3 " is COM3 to the dial-out, so it shows as COM3.
        if (index < 0 && portNumber) {
            index = indexOfEntry(list, prefix + QString::number(comPortNumber(text)));
        }
        // The lists hold only what the dialog itself stores. Another value
        // (typed into the store by hand, or by another program) shows as an
        // entry of its own, so that OK keeps it rather than move the modem.
        if (index < 0) {
            list.addItem(prefix + text, portNumber ? comPortNumber(text) : text.toInt());
            index = list.count() - 1;
        }
    }
    list.setListIndex(index);
    loaded = {index, text};
    ShowRegistryError(m_messageBoxes, status);
}

QString OptionForm::listValue(const ComboBox& list, const ListEntry& loaded) {
    // The entry shown at opening, still chosen, stores the text it came
    // from: "03" stays "03" and nothing is lost.
    if (!loaded.stored.isEmpty() && list.listIndex() == loaded.index) return loaded.stored;
    return selectedItemData(list);
}

void OptionForm::Option_Form_Load() {
    const auto wait = m_reg.limitLockWait(Mod_reg::kDialogLockWaitMs);
    // Each control is filled before the box for its read, if any, is shown.
    loadBox(settings::kSmtpServer, m_c.serverBox, QStringLiteral("mail"));
    loadBox(settings::kSmtpPort, m_c.smtpPortBox, QStringLiteral("25"));
    loadBox(settings::kMailTo, m_c.mailToBox, QString());
    loadBox(settings::kMailFrom, m_c.mailFromBox, QStringLiteral("root"));
    loadList(settings::kComNum, m_c.comPortSet, QStringLiteral("COM"), kCom1Index, true,
             m_comPortLoaded);
    loadList(settings::kComSpeed, m_c.speedSet, QString(), kSpeed9600Index, false, m_speedLoaded);
    loadBox(settings::kInitAt, m_c.initATcomm, QStringLiteral("ATZ"));
    loadBox(settings::kCmdMode, m_c.cmdATcomm, QStringLiteral("+++"));
    loadBox(settings::kTelNum, m_c.telNumber, QString());
    loadBox(settings::kSendMsg, m_c.sendMSG, QString());
}

QString OptionForm::tooLongValues() const {
    QStringList lines;
    const auto check = [&lines](const QString& what, const QString& text, int limit,
                                const QString& peer) {
        if (text.size() <= limit) return;
        lines << QStringLiteral("・%1が%2文字あります。%3が受け付けるのは%4文字までです。")
                     .arg(what)
                     .arg(text.size())
                     .arg(peer)
                     .arg(limit);
    };
    check(QStringLiteral("To: のメールアドレス"), m_c.mailToBox.text(),
          settings::kMaxMailAddressLength, QStringLiteral("メールサーバ"));
    check(QStringLiteral("From: のメールアドレス"), m_c.mailFromBox.text(),
          settings::kMaxMailAddressLength, QStringLiteral("メールサーバ"));
    check(QStringLiteral("電話番号"), m_c.telNumber.text(), settings::kMaxTelNumLength,
          QStringLiteral("モデム"));
    if (lines.isEmpty()) return {};
    return QStringLiteral("長すぎる設定があるため、保存しませんでした。\n") + lines.join(u'\n') +
           QStringLiteral("\n短くしてから、もう一度「Ｏ　Ｋ」を押してください。");
}

void OptionForm::Command1_Click() {
    // A value no peer takes would fail only later, at an alarm. Refused now,
    // nothing is stored and the dialog stays open with everything typed.
    const QString tooLong = tooLongValues();
    if (!tooLong.isEmpty()) {
        m_messageBoxes.show(tooLong, QStringLiteral("Korvex Web Checker エラー"),
                            MessageIcon::Exclamation);
        return;
    }
    // Name and text of each value, in schema order.
    const std::pair<QString, QString> values[] = {
        {settings::kSmtpServer, m_c.serverBox.text()},
        {settings::kSmtpPort, m_c.smtpPortBox.text()},
        {settings::kMailTo, m_c.mailToBox.text()},
        {settings::kMailFrom, m_c.mailFromBox.text()},
        {settings::kComNum, listValue(m_c.comPortSet, m_comPortLoaded)},
        {settings::kComSpeed, listValue(m_c.speedSet, m_speedLoaded)},
        {settings::kInitAt, m_c.initATcomm.text()},
        {settings::kCmdMode, m_c.cmdATcomm.text()},
        {settings::kTelNum, m_c.telNumber.text()},
        {settings::kSendMsg, m_c.sendMSG.text()},
    };
    // The ten values are stored together, so a crash or a kill in the middle
    // leaves the old ones or the new ones, never a mix. The boxes come after
    // the commit: the store is not held while a box waits for the user.
    StoreResult results[std::size(values)];
    {
        const auto wait = m_reg.limitLockWait(Mod_reg::kDialogLockWaitMs);
        const qint32 begun = m_reg.beginTransaction();
        for (std::size_t i = 0; i < std::size(values); ++i) {
            const auto& [name, text] = values[i];
            results[i] = begun == 0 ? StoreSetting(name, text) : StoreResult{false, begun};
        }
        const qint32 committed = begun == 0 ? m_reg.commitTransaction() : 0;
        if (committed != 0) {
            // Not one of them is stored: each says so, as a failed write does.
            for (StoreResult& result : results) {
                if (!result.keyFailed && result.status == 0) result.status = committed;
            }
        }
    }
    for (const StoreResult& result : results) showStoreResult(result);
    closeForm();
}

void OptionForm::cancel_bot_Click() {
    closeForm();
}

void OptionForm::Option_Form_QueryUnload() {
    closeForm();
}

void OptionForm::closeForm() {
    m_mainForm.setEnabled(true);
    m_c.Option_Form.hide();
    // Unloading ends this object's life; nothing may follow it here.
    m_c.Option_Form.unload();
}

OptionForm::StoreResult OptionForm::StoreSetting(const QString& valueName, const QString& text) {
    qint32 status = m_reg.SetStringValue(settings::kSettingsKey, valueName, text);
    if (status != 0) {
        status = m_reg.CreateKey(settings::kSettingsKey);
        if (status != 0) return {true, status};
        // The key is there now, so the value gets one more try; should that
        // fail too, its status is shown rather than the value lost unseen.
        status = m_reg.SetStringValue(settings::kSettingsKey, valueName, text);
    }
    return {false, status};
}

void OptionForm::showStoreResult(const StoreResult& result) {
    if (result.keyFailed) {
        m_messageBoxes.show(QStringLiteral("やんごとなき理由で、設定出来ませんでした"),
                            QStringLiteral("Korvex Web Checker ver 0.1"), MessageIcon::None);
        return;
    }
    ShowRegistryError(m_messageBoxes, result.status);
}

}  // namespace korvex
