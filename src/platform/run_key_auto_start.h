#pragma once

#include "platform/auto_start.h"

#include <memory>

namespace registry {
class UserRegistry;
}

// Start at login on Windows: the value "Tarvo" under the current user's Run
// key, holding the executable's path in double quotes. The registry is the
// only place the choice is kept.
class RunKeyAutoStart : public AutoStart {
public:
    explicit RunKeyAutoStart(std::unique_ptr<registry::UserRegistry> registry);
    ~RunKeyAutoStart() override;

    bool isEnabled() const override;
    // The failures carry the system's text and code.
    void enable(const QString &executable) override;
    void disable() override;

private:
    void check(long status) const;

    std::unique_ptr<registry::UserRegistry> registry_;
};
