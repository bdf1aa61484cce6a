#pragma once

#include "platform/controls.h"
#include "platform/registry_api.h"
#include "platform/secret_store.h"
#include "platform/services.h"
#include "settings/mail_tester.h"

namespace korvex {

// Opens the About box and the settings dialog for the main window.
class QtFormHost : public FormHost {
public:
    // The main window, its store, the mail password's store and the sender
    // of test mails (none: the settings dialog's テスト送信 stays disabled);
    // set once they are built.
    void setMainForm(Window& mainForm, RegistryApi& registry, SecretStore& secrets,
                     MailTester* mailTester = nullptr);

    void showOptionForm() override;
    void showVerForm() override;

private:
    Window* m_mainForm = nullptr;
    RegistryApi* m_registry = nullptr;
    SecretStore* m_secrets = nullptr;
    MailTester* m_mailTester = nullptr;
};

}  // namespace korvex
