#pragma once

#include "platform/user_registry.h"

#include <QString>

// The current user's Run key where a desktop session starts programs through
// XDG autostart entries: each value of the key is the entry
// "<folder>/<value name>.desktop", whose Exec line holds the value's command.
// Only the Run key exists here; an entry that another program wrote counts
// as a value too.
class XdgAutostartRegistry : public registry::UserRegistry {
public:
    explicit XdgAutostartRegistry(QString folder = defaultFolder());
    // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
    static QString defaultFolder();

    long openKey(const std::wstring &path, std::unique_ptr<registry::Key> &key) override;
    std::wstring errorText(long code) override;

    // The Exec line for a command of the form "path" (quoted as the Run key
    // holds it), and the command an Exec line stands for.
    static QString execLine(const QString &command);
    static QString commandOf(const QString &execLine);

private:
    QString folder_;
};
