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
class OptionForm {
public:
    OptionForm(const OptionFormControls& controls, Window& mainForm, RegistryApi& registry,
               MessageBoxes& messageBoxes);

    void Option_Form_Load();
    void Command1_Click();
    void cancel_bot_Click();
    void StoreSetting(const QString& valueName, const QString& text);
    void ShowRegistryError(qint32 status);

private:
    OptionFormControls m_c;
    Window& m_mainForm;
    Mod_reg m_reg;
    MessageBoxes& m_messageBoxes;
};

}  // namespace korvex
