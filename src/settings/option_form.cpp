#include "settings/option_form.h"

#include <iterator>
#include <utility>

#include "settings/settings_readers.h"
#include "settings/settings_schema.h"

namespace korvex {

namespace {

// Position of the entry showing exactly `text`, or -1.
int IndexOfEntry(const ComboBox& list, const QString& text) {
    for (int i = 0; i < list.count(); ++i) {
        if (list.itemText(i) == text) return i;
    }
    return -1;
}

// The lists hold only what the dialog itself stores. A stored value that names
// no entry (edited by hand, or from another program) shows the entry an empty
// value shows, so that OK then stores a value the dial-out can use.
void SelectEntry(ComboBox& list, const QString& entryText, int defaultIndex) {
    const int index = IndexOfEntry(list, entryText);
    list.setListIndex(index >= 0 ? index : defaultIndex);
}

QString SelectedItemData(const ComboBox& list) {
    return QString::number(list.itemData(list.listIndex()));
}

constexpr int kCom1Index = 0;
constexpr int kSpeed9600Index = 1;

}  // namespace

OptionForm::OptionForm(const OptionFormControls& controls, Window& mainForm, RegistryApi& registry,
                       MessageBoxes& messageBoxes)
    : m_c(controls), m_mainForm(mainForm), m_reg(registry), m_messageBoxes(messageBoxes) {}

qint32 OptionForm::Read(const QString& valueName, QString& text) {
    return m_reg.GetStringValue(settings::kSettingsKey, valueName, text);
}

void OptionForm::LoadBox(const QString& valueName, TextBox& box, const QString& fallback) {
    QString text;
    const qint32 status = Read(valueName, text);
    box.setText(text.isEmpty() ? fallback : text);
    ShowRegistryError(status);
}

void OptionForm::LoadList(const QString& valueName, ComboBox& list, const QString& prefix,
                          int fallbackIndex) {
    QString text;
    const qint32 status = Read(valueName, text);
    if (text.isEmpty()) {
        list.setListIndex(fallbackIndex);
    } else {
        SelectEntry(list, prefix + text, fallbackIndex);
    }
    ShowRegistryError(status);
}

void OptionForm::Option_Form_Load() {
    const auto wait = m_reg.LimitLockWait(Mod_reg::kDialogLockWaitMs);
    // Each control is filled before the box for its read, if any, is shown.
    LoadBox(settings::kSmtpServer, *m_c.serverBox, QStringLiteral("mail"));
    LoadBox(settings::kSmtpPort, *m_c.smtpPortBox, QStringLiteral("25"));
    LoadBox(settings::kMailTo, *m_c.mailToBox, QString());
    LoadBox(settings::kMailFrom, *m_c.mailFromBox, QStringLiteral("root"));
    LoadList(settings::kComNum, *m_c.comPortSet, QStringLiteral("COM"), kCom1Index);
    LoadList(settings::kComSpeed, *m_c.speedSet, QString(), kSpeed9600Index);
    LoadBox(settings::kInitAt, *m_c.initATcomm, QStringLiteral("ATZ"));
    LoadBox(settings::kCmdMode, *m_c.cmdATcomm, QStringLiteral("+++"));
    LoadBox(settings::kTelNum, *m_c.telNumber, QString());
    LoadBox(settings::kSendMsg, *m_c.sendMSG, QString());
}

void OptionForm::Command1_Click() {
    // Name and text of each value, in schema order.
    const std::pair<QString, QString> values[] = {
        {settings::kSmtpServer, m_c.serverBox->text()},
        {settings::kSmtpPort, m_c.smtpPortBox->text()},
        {settings::kMailTo, m_c.mailToBox->text()},
        {settings::kMailFrom, m_c.mailFromBox->text()},
        {settings::kComNum, SelectedItemData(*m_c.comPortSet)},
        {settings::kComSpeed, SelectedItemData(*m_c.speedSet)},
        {settings::kInitAt, m_c.initATcomm->text()},
        {settings::kCmdMode, m_c.cmdATcomm->text()},
        {settings::kTelNum, m_c.telNumber->text()},
        {settings::kSendMsg, m_c.sendMSG->text()},
    };
    // The ten values are stored together, so a crash or a kill in the middle
    // leaves the old ones or the new ones, never a mix. The boxes come after
    // the commit: the store is not held while a box waits for the user.
    StoreResult results[std::size(values)];
    {
        const auto wait = m_reg.LimitLockWait(Mod_reg::kDialogLockWaitMs);
        const qint32 begun = m_reg.BeginTransaction();
        for (std::size_t i = 0; i < std::size(values); ++i) {
            const auto& [name, text] = values[i];
            results[i] = begun == 0 ? WriteSetting(name, text) : StoreResult{false, begun};
        }
        const qint32 committed = begun == 0 ? m_reg.CommitTransaction() : 0;
        if (committed != 0) {
            // Not one of them is stored: each says so, as a failed write does.
            for (StoreResult& result : results) {
                if (!result.keyFailed && result.status == 0) result.status = committed;
            }
        }
    }
    for (const StoreResult& result : results) ShowStoreResult(result);
    CloseForm();
}

void OptionForm::cancel_bot_Click() {
    CloseForm();
}

void OptionForm::Option_Form_QueryUnload() {
    CloseForm();
}

void OptionForm::CloseForm() {
    m_mainForm.setEnabled(true);
    m_c.Option_Form->hide();
    // Unloading ends this object's life; nothing may follow it here.
    m_c.Option_Form->unload();
}

void OptionForm::StoreSetting(const QString& valueName, const QString& text) {
    ShowStoreResult(WriteSetting(valueName, text));
}

OptionForm::StoreResult OptionForm::WriteSetting(const QString& valueName, const QString& text) {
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

void OptionForm::ShowStoreResult(const StoreResult& result) {
    if (result.keyFailed) {
        m_messageBoxes.show(QStringLiteral("やんごとなき理由で、設定出来ませんでした"),
                            QStringLiteral("Korvex Web Checker ver 0.1"), MessageIcon::None);
        return;
    }
    ShowRegistryError(result.status);
}

void OptionForm::ShowRegistryError(qint32 status) {
    ShowRegistryErrorBox(m_messageBoxes, status);
}

}  // namespace korvex
