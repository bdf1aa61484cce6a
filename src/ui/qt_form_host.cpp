#include "ui/qt_form_host.h"

#include "check/main_form.h"
#include "ui/option_form_widget.h"
#include "ui/ver_form_window.h"

namespace korvex {

void QtFormHost::showOptionForm() {
    if (!m_form) return;
    // The dialog's registry messages belong to the dialog, not to the main window.
    showOptionFormWidget(m_form->main_form, m_form->registry);
}

void QtFormHost::showVerForm() {
    if (!m_form) return;
    VerFormWindow::load(m_form->main_form, m_form->AppVersion)->form().show();
}

}  // namespace korvex
