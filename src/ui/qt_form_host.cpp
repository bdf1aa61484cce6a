#include "ui/qt_form_host.h"

#include "shared/version.h"
#include "ui/option_form_widget.h"
#include "ui/ver_form_window.h"

namespace korvex {

void QtFormHost::setMainForm(Window& mainForm, RegistryApi& registry) {
    m_mainForm = &mainForm;
    m_registry = &registry;
}

void QtFormHost::showOptionForm() {
    if (!m_mainForm) return;
    // The dialog's registry messages belong to the dialog, not to the main window.
    showOptionFormWidget(*m_mainForm, *m_registry);
}

void QtFormHost::showVerForm() {
    if (!m_mainForm) return;
    VerFormWindow::load(*m_mainForm, kAppVersion)->form().show();
}

}  // namespace korvex
