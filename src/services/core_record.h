#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The core this program started, noted in the support folder: its pid and
// when it started. A later run tells its own leftover core by it, even when
// the process that listens is not the executable it started (a wrapper that
// execs the real core keeps the pid). The start time keeps a reused pid
// from passing for the core.
class CoreRecord {
public:
    explicit CoreRecord(QString supportFolder);

    // Notes the running process `pid`; failures are ignored (the record only
    // helps a later run).
    void save(qint64 pid) const;
    void clear() const;
    // Whether `pid` is the process noted, still the same one.
    bool names(qint64 pid) const;
    // The noted process while it still runs as the same one.
    std::optional<qint64> runningProcess() const;

    QString file() const;

private:
    QString supportFolder_;
};
