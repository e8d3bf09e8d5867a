// tarvo-tun-helper: the one program Tarvo runs with administrator rights (via
// pkexec) for TUN mode on Linux. It owns one nftables table and nothing else.
//
//   tarvo-tun-helper up --tcp-port N --dns-port N [--exempt A.B.C.D]...
//       puts the rules in place, prints "up", then keeps them until its
//       standard input ends or reads "down" (or SIGTERM, SIGINT, SIGHUP),
//       removes them and prints "down". Tarvo holds that input open while
//       the mode is on, so the rules go with Tarvo however it ends.
//   tarvo-tun-helper down      removes the rules a run left behind
//   tarvo-tun-helper status    prints "up" or "down"
//
// Exit codes: 0 done, 2 nft failed, 64 a refused argument.
#include "helper_request.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int exitNftFailed = 2;
constexpr int exitUsage = 64;

// Runs nft with a fixed path and an empty environment, `input` on its
// standard input and its output silenced unless `quiet` is false. Returns
// its exit code, or -1 when it could not run.
int runNft(const std::vector<std::string> &arguments, const std::string &input, bool quiet)
{
    const char *nft = access("/usr/sbin/nft", X_OK) == 0 ? "/usr/sbin/nft" : "/sbin/nft";
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return -1;
    }
    if (child == 0) {
        dup2(pipeEnds[0], STDIN_FILENO);
        if (quiet) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        std::vector<char *> argv{const_cast<char *>(nft)};
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        char *environment[] = {nullptr};
        execve(nft, argv.data(), environment);
        _exit(127);
    }
    close(pipeEnds[0]);
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = write(pipeEnds[1], input.data() + written, input.size() - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    close(pipeEnds[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool applyRules(const std::string &ruleset)
{
    return runNft({"-f", "-"}, ruleset, false) == 0;
}

bool tableExists()
{
    return runNft({"list", "table", "inet", tun_helper::tableName}, {}, true) == 0;
}

volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int)
{
    stopRequested = 1;
}

// Blocks until standard input ends, holds a line "down", or a stop signal
// comes.
void waitForRelease()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
    std::string line;
    char buffer[256];
    while (!stopRequested) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, -1) < 0)
            continue; // interrupted by a signal: the loop checks it
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            return;
        line.append(buffer, static_cast<std::size_t>(n));
        if (line.find("down\n") != std::string::npos)
            return;
        if (line.size() > 4096)
            line.erase(0, line.size() - 8);
    }
}

void say(const char *word)
{
    std::fputs(word, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // Tarvo may be gone when the helper reports: a closed output is no reason to stop.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string error;
    const std::optional<tun_helper::Request> request = tun_helper::parseArguments(arguments, error);
    if (!request) {
        std::fprintf(stderr, "tarvo-tun-helper: %s\n", error.c_str());
        return exitUsage;
    }
    switch (request->operation) {
    case tun_helper::Operation::status:
        say(tableExists() ? "up" : "down");
        return 0;
    case tun_helper::Operation::down:
        if (!applyRules(tun_helper::downRuleset()))
            return exitNftFailed;
        say("down");
        return 0;
    case tun_helper::Operation::up:
        break;
    }
    if (!applyRules(tun_helper::upRuleset(*request))) {
        std::fputs("tarvo-tun-helper: nft refused the rules\n", stderr);
        return exitNftFailed;
    }
    say("up");
    waitForRelease();
    const bool removed = applyRules(tun_helper::downRuleset());
    say(removed ? "down" : "still up");
    return removed ? 0 : exitNftFailed;
}
