#pragma once

#include "platform/crash_guard.h"

#include <string>

// A crash action that replaces `file` by `content`, prepared in memory now:
// written beside the file, then renamed over it, so the file is either the
// old one or the new one. Only open, write, fsync, close, rename and unlink,
// all async-signal-safe.
class PreparedFileReplacement : public CrashAction {
public:
    PreparedFileReplacement(std::string file, std::string content);
    void run() noexcept override;

private:
    std::string file_;
    std::string scratch_;
    std::string content_;
};
