#pragma once

#include <QWidget>
#include <memory>

#include "check/ver_form.h"

namespace korvex {

class WidgetButton;
class WidgetLabel;
class WidgetWindow;

// The About box `Ver_Form` as laid out. Each opening builds a new one; its
// OK button hides and unloads it (the widget deletes itself later).
class VerFormWindow : public QWidget {
    Q_OBJECT
public:
    // Creates the box and runs its Load; show it through window().
    static VerFormWindow* load(Window& mainForm, const QString& appVersion);

    ~VerFormWindow() override;

    Window& window() const;

    static QSize clientSize();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    VerFormWindow(Window& mainForm, const QString& appVersion);

    WidgetWindow* m_window = nullptr;
    WidgetLabel* m_Label8 = nullptr;
    WidgetButton* m_OK_Bot = nullptr;
    std::unique_ptr<VerForm> m_form;
};

}  // namespace korvex
