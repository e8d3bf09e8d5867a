#pragma once

#include "platform/auto_start.h"

// Start at login where the desktop session starts programs through XDG
// autostart entries: the entry "<folder>/Tarvo.desktop", whose Exec line
// starts the executable. An entry of that name that someone else wrote
// counts as enabled too.
class XdgAutoStart : public AutoStart {
public:
    explicit XdgAutoStart(QString folder = defaultFolder(), QString name = QStringLiteral("Tarvo"));
    // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
    static QString defaultFolder();

    bool isEnabled() const override;
    void enable(const QString &executable) override;
    void disable() override;

    // The command the entry's Exec line stands for ("path" in double quotes
    // when this program wrote it); empty without an entry or an Exec line.
    QString command() const;

    // The Exec line for a command of the form "path", and the command an
    // Exec line stands for.
    static QString execLine(const QString &command);
    static QString commandOf(const QString &execLine);

private:
    QString entryFile() const;

    QString folder_;
    QString name_;
};
