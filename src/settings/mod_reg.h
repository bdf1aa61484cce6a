#pragma once

#include <QString>

#include "platform/registry_api.h"

namespace korvex {

// The registry module: stateless string-value access under HKEY_LOCAL_MACHINE.
// Every function opens the key itself and returns a status; none raises.
class Mod_reg {
public:
    static constexpr qint32 kInvalidKey = 1010;

    explicit Mod_reg(RegistryApi& api) : m_api(api) {}

    qint32 CreateKey(const QString& keyPath);
    qint32 SetStringValue(const QString& keyPath, const QString& valueName, const QString& text);
    qint32 GetStringValue(const QString& keyPath, const QString& valueName, QString& text);

    // Japanese text for a registry status; empty for one the table lacks.
    static QString RegistryErrorText(qint32 status);

private:
    RegistryApi& m_api;
};

}  // namespace korvex
