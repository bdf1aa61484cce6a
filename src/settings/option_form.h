#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <vector>

#include "platform/controls.h"
#include "platform/registry_api.h"
#include "platform/secret_store.h"
#include "platform/services.h"
#include "settings/mail_tester.h"
#include "settings/mod_reg.h"
#include "settings/setting_texts.h"

namespace korvex {

// The settings dialog's controls, as the logic sees them. Whoever makes the
// dialog builds this once.
struct OptionFormControls {
    Window& Option_Form;
    TextBox& serverBox;
    TextBox& smtpPortBox;
    TextBox& mailToBox;
    TextBox& mailFromBox;
    ComboBox& comPortSet;
    ComboBox& speedSet;
    TextBox& initATcomm;
    TextBox& cmdATcomm;
    TextBox& telNumber;
    TextBox& sendMSG;
    Button& cancel_bot;
    Button& Command1;
    // Beyond the original dialog: the mail submission (entries なし,
    // STARTTLS, SSL/TLS with item data 0, 1, 2), the password's state, the
    // test mail, the alarm's reminders (entries with item data 0 at every
    // failure, 1 every N minutes, 2 never) and the check's judgement.
    ComboBox& smtpSecurity;
    TextBox& smtpUser;
    TextBox& smtpPassword;
    Label& smtpPasswordNote;
    Button& testMailBot;
    ComboBox& alarmRepeat;
    TextBox& alarmRepeatMinutes;
    TextBox& certWarnDays;
    CheckBox& judgeStatus;
    CheckBox& judge4xx3xx;
    CheckBox& plainHostLine;
};

// What the dialog reads, writes and asks.
struct OptionFormServices {
    RegistryApi& registry;
    MessageBoxes& messageBoxes;
    // Where the mail password lives; never the settings store.
    SecretStore& secrets;
    // Sends テスト送信's mail; without one the button stays disabled.
    MailTester* mailTester = nullptr;
};

// The settings dialog: shows the stored settings, stores them on OK. It
// lives from one opening to its close; every opening reads the store again.
// It binds its buttons; the close box is the window's to pass on.
//
// A value that could not be read is never written back: its control stays
// empty and disabled, and one box at the opening names it. A value whose
// control still shows the stored text it showed at the opening is written
// back byte for byte as it was read. OK that cannot store everything keeps
// the dialog open with what was typed and says what was not stored.
class OptionForm {
public:
    OptionForm(const OptionFormControls& controls, Window& mainForm,
               const OptionFormServices& services);
    ~OptionForm();
    OptionForm(const OptionForm&) = delete;
    OptionForm& operator=(const OptionForm&) = delete;

    void load();
    void storeAndClose();
    // The title bar's close box: closes as キャンセル does, storing nothing.
    void closeBoxPressed();
    void sendTestMail();

    class Field;

private:
    void closeWithoutStoring();
    // How one value's storing ended: its key could not be created, or the
    // status of its write.
    struct StoreResult {
        bool keyFailed = false;
        qint32 status = 0;
    };
    // Stores one value, and on a failed write creates the key and tries
    // once more. What failed is told after the commit, in one box.
    StoreResult storeField(const Field& field);

    void closeForm();
    // The message for the values longer than their peer takes, or empty.
    QString tooLongValues() const;
    // The message for the numbers typed that are none, or empty.
    QString invalidNumbers() const;
    // One line per cause, each naming the values it hit.
    static QString causeLines(const QList<std::pair<QString, QString>>& causes);

    // The mail password: its state shown, the typed one written after OK.
    void showPasswordState(SecretStore::Result result, bool kept);
    void passwordStored(SecretStore::Result result, bool removing);
    settings::MailSecurity securityShown() const;
    void securityChanged();
    void repeatChanged();
    void judgeStatusChanged();
    void startTest(MailSettings mail);

    Field& field(const QString& valueName) const;

    OptionFormControls m_c;
    Window& m_mainForm;
    Mod_reg m_reg;
    MessageBoxes& m_messageBoxes;
    SecretStore& m_secrets;
    MailTester* m_mailTester;
    std::vector<std::unique_ptr<Field>> m_fields;  // in schema order
    bool m_loading = false;
    settings::MailSecurity m_security = settings::MailSecurity::None;
    SecretStore::Result m_passwordState = SecretStore::Result::NotFound;
    // Asynchronous answers come only while this lives.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace korvex
