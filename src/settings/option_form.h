#pragma once

#include "platform/controls.h"
#include "platform/registry_api.h"
#include "platform/services.h"
#include "settings/mod_reg.h"

namespace korvex {

// The settings dialog's controls, as the logic sees them.
struct OptionFormControls {
    Window* Option_Form = nullptr;
    TextBox* serverBox = nullptr;
    TextBox* smtpPortBox = nullptr;
    TextBox* mailToBox = nullptr;
    TextBox* mailFromBox = nullptr;
    ComboBox* comPortSet = nullptr;
    ComboBox* speedSet = nullptr;
    TextBox* initATcomm = nullptr;
    TextBox* cmdATcomm = nullptr;
    TextBox* telNumber = nullptr;
    TextBox* sendMSG = nullptr;
    Button* cancel_bot = nullptr;
    Button* Command1 = nullptr;
};

// The settings dialog: shows the stored settings, stores all ten on OK.
// It lives from one opening to its close; every opening reads the store again.
class OptionForm {
public:
    OptionForm(const OptionFormControls& controls, Window& mainForm, RegistryApi& registry,
               MessageBoxes& messageBoxes);

    void Option_Form_Load();
    void Command1_Click();
    void cancel_bot_Click();
    // The title bar's close box: closes as キャンセル does, storing nothing.
    void Option_Form_QueryUnload();
    void StoreSetting(const QString& valueName, const QString& text);
    void ShowRegistryError(qint32 status);

private:
    // How one value's storing ended: its key could not be created, or the
    // status of its write.
    struct StoreResult {
        bool keyFailed = false;
        qint32 status = 0;
    };
    // StoreSetting's writes and fallback, without its box.
    StoreResult WriteSetting(const QString& valueName, const QString& text);
    // StoreSetting's box for the result.
    void ShowStoreResult(const StoreResult& result);

    // Reads one value of the settings key; its status goes to the warning box
    // only after the caller has filled its control.
    qint32 Read(const QString& valueName, QString& text);
    // Fills a box with the stored text, or `fallback` when it is empty.
    void LoadBox(const QString& valueName, TextBox& box, const QString& fallback);
    // The entry a list showed at opening and the stored text behind it.
    struct ListEntry {
        int index = -1;
        QString stored;
    };
    // Selects the entry `prefix` + stored text (for a port, the entry of the
    // port the text stands for), an entry of the text's own when the list
    // has none, or `fallbackIndex` for an empty text.
    void LoadList(const QString& valueName, ComboBox& list, const QString& prefix,
                  int fallbackIndex, bool portNumber, ListEntry& loaded);
    // What OK stores for a list.
    static QString ListValue(const ComboBox& list, const ListEntry& loaded);
    void CloseForm();
    // The message for the values longer than their peer takes, or empty.
    QString TooLongValues() const;

    OptionFormControls m_c;
    Window& m_mainForm;
    Mod_reg m_reg;
    MessageBoxes& m_messageBoxes;
    ListEntry m_comPortLoaded;
    ListEntry m_speedLoaded;
};

}  // namespace korvex
