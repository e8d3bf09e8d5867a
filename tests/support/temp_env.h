#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <optional>

// The variable that places the debug log's folder (beside "Tarvo/debug.log").
#ifdef _WIN32
inline constexpr const char *debugLogFolderVariable = "APPDATA";
#else
inline constexpr const char *debugLogFolderVariable = "XDG_STATE_HOME";
#endif

// Sets an environment variable for the lifetime of the object and restores
// the previous value afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value) : name_(name)
    {
        if (qEnvironmentVariableIsSet(name))
            previous_ = qgetenv(name);
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (previous_)
            qputenv(name_, *previous_);
        else
            qunsetenv(name_);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *name_;
    std::optional<QByteArray> previous_;
};
