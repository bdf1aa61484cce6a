#pragma once

#include "platform/controls.h"

namespace korvex {

// The About box's controls, as the logic sees them.
struct VerFormControls {
    Window& Ver_Form;
    Label& Label8;
    Button& OK_Bot;
};

class VerForm {
public:
    VerForm(const VerFormControls& controls, Window& mainForm, const QString& appVersion);

    // Fills in the version line.
    void load();
    // OK: the main window takes input again; the box goes.
    void close();

private:
    VerFormControls m_controls;
    Window& m_mainForm;
    QString m_appVersion;
};

}  // namespace korvex
