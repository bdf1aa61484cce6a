#pragma once

#include <QStringView>
#include <QWidget>
#include <memory>

#include "check/ver_form.h"
#include "ui/form_layout.h"

namespace korvex {

class WidgetWindow;

// The About box `Ver_Form` as laid out. Each opening builds a new one; its
// OK button hides and unloads it (the widget deletes itself later).
class VerFormWindow : public QWidget {
    Q_OBJECT
public:
    // Creates the box and runs its Load; show it through form().
    static VerFormWindow* load(Window& mainForm, const QString& appVersion);

    ~VerFormWindow() override;

    // The box itself and its controls by their names.
    Window& form();
    Label& label(QStringView name) { return m_controls.label(name); }
    Button& button(QStringView name) { return m_controls.button(name); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    VerFormWindow(Window& mainForm, const QString& appVersion);

    WidgetWindow* m_window = nullptr;
    FormControls m_controls;
    std::unique_ptr<VerForm> m_logic;
};

}  // namespace korvex
