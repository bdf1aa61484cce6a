#pragma once

#include <QPointer>
#include <QWidget>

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

    // The windows opened last, for tests.
    QWidget* lastVerForm() const { return m_verForm; }
    QWidget* lastOptionForm() const { return m_optionForm; }

private:
    MainForm* m_form = nullptr;
    QPointer<QWidget> m_verForm;
    QPointer<QWidget> m_optionForm;
};

}  // namespace korvex
