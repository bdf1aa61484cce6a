#pragma once

#include "platform/services.h"

namespace korvex {

class MainForm;

// Opens the About box and the settings dialog for the main window.
class QtFormHost : public FormHost {
public:
    // The main window's logic; set once it is built.
    void setMainForm(MainForm& form) { m_form = &form; }

    void showOptionForm() override;
    void showVerForm() override;

private:
    MainForm* m_form = nullptr;
};

}  // namespace korvex
