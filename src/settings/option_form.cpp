#include "settings/option_form.h"

#include "settings/settings_readers.h"

namespace korvex {

OptionForm::OptionForm(const OptionFormControls& controls, Window& mainForm,
                       RegistryApi& registry, MessageBoxes& messageBoxes)
    : m_c(controls), m_mainForm(mainForm), m_reg(registry), m_messageBoxes(messageBoxes) {}

void OptionForm::Option_Form_Load() {}
void OptionForm::Command1_Click() {}
void OptionForm::cancel_bot_Click() {}
void OptionForm::StoreSetting(const QString&, const QString&) {}
void OptionForm::ShowRegistryError(qint32 status) { ShowRegistryErrorBox(m_messageBoxes, status); }

}  // namespace korvex
