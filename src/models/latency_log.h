#pragma once

#include "models/node.h"

#include <QString>
#include <QtGlobal>

#include <deque>
#include <memory>

// Latency results in the order they arrived, kept in an immutable state
// snapshot. A snapshot sees only its own first size() entries; appending to
// the newest one adds to the storage it shares with the earlier ones, so a
// result costs the same however many came before it.
class LatencyLog {
public:
    struct Entry {
        QString nodeId;
        int latencyMs = -1;
        LatencyKind kind = LatencyKind::tcp;
        LatencyFailure failure = LatencyFailure::none;
    };

    qsizetype size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    const Entry &operator[](qsizetype i) const { return (*entries_)[size_t(i)]; }

    // This log with `entry` after its entries. (A deque: appending never
    // moves the entries that earlier snapshots read.)
    [[nodiscard]] LatencyLog appended(Entry entry) const
    {
        LatencyLog next;
        if (entries_ && qsizetype(entries_->size()) == size_)
            next.entries_ = entries_;
        else if (entries_) // an older snapshot branches off with its own copy
            next.entries_ = std::make_shared<std::deque<Entry>>(entries_->begin(), entries_->begin() + size_);
        else
            next.entries_ = std::make_shared<std::deque<Entry>>();
        next.entries_->push_back(std::move(entry));
        next.size_ = size_ + 1;
        return next;
    }

    // Whether this log is `earlier` or `earlier` with more entries after its
    // own: then a reader of `earlier` has only the entries from
    // earlier.size() on left to take.
    bool continues(const LatencyLog &earlier) const
    {
        return earlier.size_ == 0 || (entries_ == earlier.entries_ && earlier.size_ <= size_);
    }

private:
    std::shared_ptr<std::deque<Entry>> entries_;
    qsizetype size_ = 0;
};
