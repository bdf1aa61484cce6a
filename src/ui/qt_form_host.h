#pragma once

#include "platform/controls.h"
#include "platform/registry_api.h"
#include "platform/services.h"
#include "shared/main_form_parts.h"

namespace korvex {

// Opens the About box and the settings dialog for the main window.
class QtFormHost : public FormHost {
public:
    // The main window, its store and its variables (the version the About
    // box shows); set once they are built.
    void setMainForm(Window& mainForm, RegistryApi& registry, const MainFormVariables& variables);

    void showOptionForm() override;
    void showVerForm() override;

private:
    Window* m_mainForm = nullptr;
    RegistryApi* m_registry = nullptr;
    const MainFormVariables* m_variables = nullptr;
};

}  // namespace korvex
