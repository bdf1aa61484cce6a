#include "check/ver_form.h"

namespace korvex {

VerForm::VerForm(const VerFormControls& controls, Window& mainForm, const QString& appVersion)
    : m_controls(controls), m_mainForm(mainForm), m_appVersion(appVersion) {
    m_controls.OK_Bot.setOnClick([this] { close(); });
}

void VerForm::load() {
    m_controls.Label8.setCaption(QStringLiteral("Ver ") + m_appVersion);
}

void VerForm::close() {
    m_mainForm.setEnabled(true);
    m_controls.Ver_Form.hide();
    m_controls.Ver_Form.unload();
}

}  // namespace korvex
