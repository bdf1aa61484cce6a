#pragma once

#include "platform/controls.h"
#include "platform/registry_api.h"
#include "platform/services.h"

class QWidget;

namespace korvex {

// Creates the settings dialog afresh, runs its Load and shows it (modeless).
// It unloads itself when it closes; the returned widget is for tests.
QWidget* showOptionFormWidget(Window& mainForm, RegistryApi& registry, MessageBoxes& messageBoxes);
// The same with boxes of its own (the registry's messages), opened over the
// dialog.
QWidget* showOptionFormWidget(Window& mainForm, RegistryApi& registry);

}  // namespace korvex
