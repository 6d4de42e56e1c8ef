// Sets or removes an environment variable of the test process for one scope and puts
// the old value (or its absence) back afterwards.
#pragma once

#include <QByteArray>
#include <QtGlobal>

class EnvGuard
{
public:
    EnvGuard(const char* name, const QByteArray& value, bool set)
        : m_name(name)
        , m_old(qgetenv(name))
        , m_had(qEnvironmentVariableIsSet(name))
    {
        if (set)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~EnvGuard()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};
