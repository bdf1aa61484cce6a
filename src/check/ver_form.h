#pragma once

#include "platform/controls.h"

namespace korvex {

// The About box.
struct VerFormControls {
    Window* Ver_Form = nullptr;
    Label* Label8 = nullptr;
    Button* OK_Bot = nullptr;
};

class VerForm {
public:
    VerForm(const VerFormControls& controls, Window& mainForm, const QString& appVersion);

    void Form_Load();
    void OK_Bot_Click();

private:
    VerFormControls m_controls;
    Window& m_mainForm;
    QString m_appVersion;
};

}  // namespace korvex
