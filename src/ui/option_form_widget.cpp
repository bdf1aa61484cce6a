#include "ui/option_form_widget.h"

#include <QWidget>

namespace korvex {

QWidget* ShowOptionFormWidget(Window& mainForm, RegistryApi&, MessageBoxes&) {
    mainForm.setEnabled(true);
    return nullptr;
}

}  // namespace korvex
