#pragma once

#include "platform/controls.h"
#include "platform/registry_api.h"
#include "platform/services.h"

namespace korvex {

// Opens the About box and the settings dialog for the main window.
class QtFormHost : public FormHost {
public:
    // The main window and its store; set once they are built.
    void setMainForm(Window& mainForm, RegistryApi& registry);

    void showOptionForm() override;
    void showVerForm() override;

private:
    Window* m_mainForm = nullptr;
    RegistryApi* m_registry = nullptr;
};

}  // namespace korvex
