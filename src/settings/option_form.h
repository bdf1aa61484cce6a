#pragma once

#include "platform/controls.h"
#include "platform/registry_api.h"
#include "platform/services.h"
#include "settings/mod_reg.h"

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
};

// The settings dialog: shows the stored settings, stores all ten on OK.
// It lives from one opening to its close; every opening reads the store
// again. It binds its buttons; the close box is the window's to pass on.
class OptionForm {
public:
    OptionForm(const OptionFormControls& controls, Window& mainForm, RegistryApi& registry,
               MessageBoxes& messageBoxes);

    void Option_Form_Load();
    void Command1_Click();
    // The title bar's close box: closes as キャンセル does, storing nothing.
    void Option_Form_QueryUnload();

private:
    void cancel_bot_Click();
    // How one value's storing ended: its key could not be created, or the
    // status of its write.
    struct StoreResult {
        bool keyFailed = false;
        qint32 status = 0;
    };
    // Stores one value, and on a failed write creates the key and tries
    // once more. Its box comes after the commit, from showStoreResult.
    StoreResult StoreSetting(const QString& valueName, const QString& text);
    void showStoreResult(const StoreResult& result);

    // Reads one value of the settings key; its status goes to the warning box
    // only after the caller has filled its control.
    qint32 read(const QString& valueName, QString& text);
    // Fills a box with the stored text, or `fallback` when it is empty.
    void loadBox(const QString& valueName, TextBox& box, const QString& fallback);
    // The entry a list showed at opening and the stored text behind it.
    struct ListEntry {
        int index = -1;
        QString stored;
    };
    // Selects the entry `prefix` + stored text (for a port, the entry of the
    // port the text stands for), an entry of the text's own when the list
    // has none, or `fallbackIndex` for an empty text.
    void loadList(const QString& valueName, ComboBox& list, const QString& prefix,
                  int fallbackIndex, bool portNumber, ListEntry& loaded);
    // What OK stores for a list.
    static QString listValue(const ComboBox& list, const ListEntry& loaded);
    void closeForm();
    // The message for the values longer than their peer takes, or empty.
    QString tooLongValues() const;

    OptionFormControls m_c;
    Window& m_mainForm;
    Mod_reg m_reg;
    MessageBoxes& m_messageBoxes;
    ListEntry m_comPortLoaded;
    ListEntry m_speedLoaded;
};

}  // namespace korvex
