#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace korvex::test {

// An environment variable of this process set for as long as it lives,
// then put back as it was (or unset where it was not).
class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const QString& value)
        : EnvironmentVariable(name, value.toLocal8Bit()) {}
    // A null `value` unsets it for that while.
    EnvironmentVariable(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }
    ~EnvironmentVariable() {
        if (m_had) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

}  // namespace korvex::test
