#pragma once

#include "platform/controls.h"
#include "platform/registry_api.h"
#include "platform/secret_store.h"
#include "platform/services.h"
#include "settings/mail_tester.h"

class QWidget;

namespace korvex {

// Creates the settings dialog afresh, runs its Load and shows it (modeless).
// It unloads itself when it closes; the returned widget is for tests. The
// mail password lives in `secrets`; `mailTester` sends テスト送信's mail
// (none: the button stays disabled).
QWidget* showOptionFormWidget(Window& mainForm, RegistryApi& registry, MessageBoxes& messageBoxes,
                              SecretStore& secrets, MailTester* mailTester = nullptr);
// The same with boxes of its own (the registry's messages), opened over the
// dialog.
QWidget* showOptionFormWidget(Window& mainForm, RegistryApi& registry, SecretStore& secrets,
                              MailTester* mailTester = nullptr);

}  // namespace korvex
