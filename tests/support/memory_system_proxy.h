#pragma once

#include "common/errors.h"
#include "platform/system_proxy.h"

#include <QStringList>

#include <memory>

// A system proxy in memory, for the services' and screens' tests. Copies
// share their settings; `failing` makes every change throw.
class MemorySystemProxy final : public SystemProxy {
public:
    struct Settings {
        QString mode = QStringLiteral("none"); // none, global or pac
        QString server;
        QStringList bypass;
        QString pacUrl;
        bool failing = false;
        int changes = 0;
    };

    MemorySystemProxy() : settings_(std::make_shared<Settings>()) {}
    std::unique_ptr<SystemProxy> share() const { return std::make_unique<MemorySystemProxy>(*this); }
    Settings &settings() const { return *settings_; }

    void setGlobal(const QString &server, const QStringList &bypass) override
    {
        change();
        settings_->mode = QStringLiteral("global");
        settings_->server = server;
        settings_->bypass = bypass;
        settings_->pacUrl.clear();
    }
    void setPacUrl(const QString &url) override
    {
        change();
        settings_->mode = QStringLiteral("pac");
        settings_->pacUrl = url;
    }
    void clear() override
    {
        change();
        settings_->mode = QStringLiteral("none");
        settings_->server.clear();
        settings_->bypass.clear();
        settings_->pacUrl.clear();
    }
    ProxySettings current() const override
    {
        if (settings_->mode == QLatin1String("global"))
            return {settings_->server, {}};
        if (settings_->mode == QLatin1String("pac"))
            return {{}, settings_->pacUrl};
        return {};
    }
    std::unique_ptr<CrashAction> prepareCrashClear() override { return nullptr; }

private:
    void change()
    {
        if (settings_->failing)
            throw PlatformError(QStringLiteral("Access is denied."));
        ++settings_->changes;
    }

    std::shared_ptr<Settings> settings_;
};
