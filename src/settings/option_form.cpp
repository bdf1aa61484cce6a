#include "settings/option_form.h"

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

void OptionForm::Option_Form_Load() {
    QString text;
    qint32 status = 0;

    status = Read(settings::kSmtpServer, text);
    m_c.serverBox->setText(text.isEmpty() ? QStringLiteral("mail") : text);
    ShowRegistryError(status);

    status = Read(settings::kSmtpPort, text);
    m_c.smtpPortBox->setText(text.isEmpty() ? QStringLiteral("25") : text);
    ShowRegistryError(status);

    status = Read(settings::kMailTo, text);
    m_c.mailToBox->setText(text);
    ShowRegistryError(status);

    status = Read(settings::kMailFrom, text);
    m_c.mailFromBox->setText(text.isEmpty() ? QStringLiteral("root") : text);
    ShowRegistryError(status);

    status = Read(settings::kComNum, text);
    if (text.isEmpty()) {
        m_c.comPortSet->setListIndex(kCom1Index);
    } else {
        SelectEntry(*m_c.comPortSet, QStringLiteral("COM") + text, kCom1Index);
    }
    ShowRegistryError(status);

    status = Read(settings::kComSpeed, text);
    if (text.isEmpty()) {
        m_c.speedSet->setListIndex(kSpeed9600Index);
    } else {
        SelectEntry(*m_c.speedSet, text, kSpeed9600Index);
    }
    ShowRegistryError(status);

    status = Read(settings::kInitAt, text);
    m_c.initATcomm->setText(text.isEmpty() ? QStringLiteral("ATZ") : text);
    ShowRegistryError(status);

    status = Read(settings::kCmdMode, text);
    m_c.cmdATcomm->setText(text.isEmpty() ? QStringLiteral("+++") : text);
    ShowRegistryError(status);

    status = Read(settings::kTelNum, text);
    m_c.telNumber->setText(text);
    ShowRegistryError(status);

    status = Read(settings::kSendMsg, text);
    m_c.sendMSG->setText(text);
    ShowRegistryError(status);
}

void OptionForm::Command1_Click() {
    StoreSetting(settings::kSmtpServer, m_c.serverBox->text());
    StoreSetting(settings::kSmtpPort, m_c.smtpPortBox->text());
    StoreSetting(settings::kMailTo, m_c.mailToBox->text());
    StoreSetting(settings::kMailFrom, m_c.mailFromBox->text());
    StoreSetting(settings::kComNum, SelectedItemData(*m_c.comPortSet));
    StoreSetting(settings::kComSpeed, SelectedItemData(*m_c.speedSet));
    StoreSetting(settings::kInitAt, m_c.initATcomm->text());
    StoreSetting(settings::kCmdMode, m_c.cmdATcomm->text());
    StoreSetting(settings::kTelNum, m_c.telNumber->text());
    StoreSetting(settings::kSendMsg, m_c.sendMSG->text());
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
    qint32 status = m_reg.SetStringValue(settings::kSettingsKey, valueName, text);
    if (status != 0) {
        status = m_reg.CreateKey(settings::kSettingsKey);
        if (status != 0) {
            m_messageBoxes.show(QStringLiteral("やんごとなき理由で、設定出来ませんでした"),
                                QStringLiteral("Korvex Web Checker ver 0.1"), MessageIcon::None);
            return;
        }
        // The key is there now, so the value gets one more try; should that
        // fail too, its status is shown rather than the value lost unseen.
        status = m_reg.SetStringValue(settings::kSettingsKey, valueName, text);
    }
    ShowRegistryError(status);
}

void OptionForm::ShowRegistryError(qint32 status) {
    ShowRegistryErrorBox(m_messageBoxes, status);
}

}  // namespace korvex
