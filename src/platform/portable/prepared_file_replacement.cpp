#include "platform/portable/prepared_file_replacement.h"

#include <fcntl.h>
#include <unistd.h>

PreparedFileReplacement::PreparedFileReplacement(std::string file, std::string content)
    : file_(std::move(file)), scratch_(file_ + ".crash"), content_(std::move(content))
{
}

void PreparedFileReplacement::run() noexcept
{
    const int fd = ::open(scratch_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    size_t done = 0;
    while (done < content_.size()) {
        const ssize_t written = ::write(fd, content_.data() + done, content_.size() - done);
        if (written <= 0)
            break;
        done += size_t(written);
    }
    const bool whole = done == content_.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (whole)
        ::rename(scratch_.c_str(), file_.c_str());
    else
        ::unlink(scratch_.c_str());
}
