// tarvo-tun-helper: the one program Tarvo runs with administrator rights (via
// pkexec) for TUN mode on Linux. It owns one nftables table, one policy
// routing rule with its table, and the UDP relay, and nothing else.
//
//   tarvo-tun-helper up --tcp-port N --dns-port N --socks-port N [--exempt A.B.C.D]...
//       starts the UDP relay (a child process that keeps only the network
//       rights it needs), puts the rules in place, prints "up", then keeps
//       them until its standard input ends or reads "down" (or SIGTERM,
//       SIGINT, SIGHUP) or the relay ends, removes them, stops the relay and
//       prints "down". Tarvo holds that input open while the mode is on, so
//       the rules go with Tarvo however it ends.
//   tarvo-tun-helper down      removes the rules a run left behind
//   tarvo-tun-helper status    prints "up" or "down"
//
// Exit codes: 0 done, 2 nft or ip failed, 3 the relay could not start or
// ended, 64 a refused argument.
#include "helper_request.h"
#include "privileges.h"
#include "udp_relay.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int exitRulesFailed = 2;
constexpr int exitRelayFailed = 3;
constexpr int exitUsage = 64;
constexpr int relayReadyLimitMs = 5000;

const char *systemProgram(std::initializer_list<const char *> paths)
{
    for (const char *path : paths)
        if (access(path, X_OK) == 0)
            return path;
    return *paths.begin();
}

const char *nftProgram()
{
    return systemProgram({ "/usr/sbin/nft", "/sbin/nft" });
}

const char *ipProgram()
{
    return systemProgram({ "/usr/sbin/ip", "/sbin/ip", "/bin/ip" });
}

// Runs `program` with an empty environment, `input` on its standard input,
// its errors silenced when `quiet` and its output kept in `output` when
// given (else silenced). Returns its exit code, or -1 when it could not run.
int runProgram(const char *program, const std::vector<std::string> &arguments, const std::string &input,
    bool quiet, std::string *output = nullptr)
{
    int inputEnds[2];
    int outputEnds[2];
    if (pipe2(inputEnds, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(outputEnds, O_CLOEXEC) != 0) {
        close(inputEnds[0]);
        close(inputEnds[1]);
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(inputEnds[0], STDIN_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(output ? outputEnds[1] : null, STDOUT_FILENO);
        if (quiet)
            dup2(null, STDERR_FILENO);
        std::vector<char *> argv { const_cast<char *>(program) };
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        char *environment[] = { nullptr };
        execve(program, argv.data(), environment);
        _exit(127);
    }
    close(inputEnds[0]);
    close(outputEnds[1]);
    if (child > 0) {
        std::size_t written = 0;
        while (written < input.size()) {
            const ssize_t n = write(inputEnds[1], input.data() + written, input.size() - written);
            if (n <= 0)
                break;
            written += static_cast<std::size_t>(n);
        }
    }
    close(inputEnds[1]);
    char buffer[4096];
    ssize_t n = 0;
    while (child > 0 && (n = read(outputEnds[0], buffer, sizeof buffer)) != 0) {
        if (n > 0 && output && output->size() < 65536)
            output->append(buffer, static_cast<std::size_t>(n));
        if (n < 0 && errno != EINTR)
            break;
    }
    close(outputEnds[0]);
    if (child < 0)
        return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool applyRules(const std::string &ruleset)
{
    return runProgram(nftProgram(), { "-f", "-" }, ruleset, false) == 0;
}

bool tableExists()
{
    return runProgram(nftProgram(), { "list", "table", "inet", tun_helper::tableName }, {}, true) == 0;
}

std::vector<std::string> localRoute(const char *verb)
{
    return { "-4", "route", verb, "local", "0.0.0.0/0", "dev", "lo", "table",
        std::to_string(tun_helper::policyTable) };
}

bool policyRoutingPresent()
{
    std::string rules;
    std::string routes;
    runProgram(ipProgram(),
        { "-4", "rule", "list", "pref", std::to_string(tun_helper::policyRulePreference) }, {}, true, &rules);
    runProgram(ipProgram(), { "-4", "route", "show", "table", std::to_string(tun_helper::policyTable) }, {},
        true, &routes);
    return !rules.empty() || !routes.empty();
}

bool removePolicyRouting()
{
    const std::vector<std::string> deleteRule
        = { "-4", "rule", "del", "pref", std::to_string(tun_helper::policyRulePreference) };
    for (int tries = 0; tries < 16 && runProgram(ipProgram(), deleteRule, {}, true) == 0; ++tries) { }
    runProgram(ipProgram(), localRoute("del"), {}, true);
    return !policyRoutingPresent();
}

bool addPolicyRouting()
{
    char mark[16];
    std::snprintf(mark, sizeof mark, "%#x", tun_helper::udpSteerMark);
    return runProgram(ipProgram(), localRoute("add"), {}, false) == 0
        && runProgram(ipProgram(),
               { "-4", "rule", "add", "pref", std::to_string(tun_helper::policyRulePreference), "fwmark",
                   mark, "lookup", std::to_string(tun_helper::policyTable) },
               {}, false)
        == 0;
}

// Both removals are tried whatever the first gives.
bool takeDown()
{
    const bool tableGone = applyRules(tun_helper::downRuleset());
    const bool routingGone = removePolicyRouting();
    return tableGone && routingGone;
}

// The relay in a child process of its own, which drops what it does not need
// of root's rights and says when it is ready. The child holds the write end
// of `lifeline` until it ends, so the read end tells this process when it
// does. Returns the child's id, or -1 when it could not start.
pid_t startRelay(tun_helper::UdpRelay &relay, int &lifeline)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        std::string error;
        if (!tun_helper::keepOnlyRelayRights(error)) {
            std::fprintf(stderr, "tarvo-tun-helper: the UDP relay cannot drop rights: %s\n", error.c_str());
            _exit(exitRelayFailed);
        }
        if (write(ends[1], "r", 1) != 1)
            _exit(exitRelayFailed);
        relay.run();
    }
    close(ends[1]);
    if (child < 0) {
        close(ends[0]);
        return -1;
    }
    pollfd ready { ends[0], POLLIN, 0 };
    char said = 0;
    if (poll(&ready, 1, relayReadyLimitMs) != 1 || read(ends[0], &said, 1) != 1 || said != 'r') {
        close(ends[0]);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return -1;
    }
    lifeline = ends[0];
    return child;
}

void stopRelay(pid_t relay, int lifeline)
{
    kill(relay, SIGKILL);
    while (waitpid(relay, nullptr, 0) < 0 && errno == EINTR) { }
    close(lifeline);
}

volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int)
{
    stopRequested = 1;
}

enum class Release { asked, relayEnded };

// Blocks until standard input ends, holds a line "down", a stop signal
// comes, or the relay ends (its lifeline closes).
Release waitForRelease(int lifeline)
{
    struct sigaction action { };
    action.sa_handler = onStopSignal;
    for (int signal : { SIGTERM, SIGINT, SIGHUP })
        sigaction(signal, &action, nullptr);
    std::string line;
    char buffer[256];
    while (!stopRequested) {
        pollfd watched[] = { { STDIN_FILENO, POLLIN, 0 }, { lifeline, POLLIN, 0 } };
        if (poll(watched, 2, -1) < 0)
            continue; // interrupted by a signal: the loop checks it
        if (watched[1].revents != 0)
            return Release::relayEnded;
        if (watched[0].revents == 0)
            continue;
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            return Release::asked;
        line.append(buffer, static_cast<std::size_t>(n));
        if (line.find("down\n") != std::string::npos)
            return Release::asked;
        if (line.size() > 4096)
            line.erase(0, line.size() - 8);
    }
    return Release::asked;
}

void say(const char *word)
{
    std::fputs(word, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int up(const tun_helper::Request &request)
{
    std::string error;
    std::unique_ptr<tun_helper::UdpRelay> relay
        = tun_helper::UdpRelay::open(static_cast<std::uint16_t>(request.socksPort), error);
    if (!relay) {
        std::fprintf(stderr, "tarvo-tun-helper: the UDP relay cannot start: %s\n", error.c_str());
        return exitRelayFailed;
    }
    const int relayPort = relay->port();
    int lifeline = -1;
    const pid_t relayProcess = startRelay(*relay, lifeline);
    relay.reset(); // the child's now
    if (relayProcess < 0) {
        std::fputs("tarvo-tun-helper: the UDP relay cannot start\n", stderr);
        return exitRelayFailed;
    }
    // What an earlier run may have left goes first.
    removePolicyRouting();
    if (!addPolicyRouting() || !applyRules(tun_helper::upRuleset(request, relayPort))) {
        takeDown();
        stopRelay(relayProcess, lifeline);
        std::fputs("tarvo-tun-helper: nft or ip refused the rules\n", stderr);
        return exitRulesFailed;
    }
    say("up");
    const Release release = waitForRelease(lifeline);
    const bool removed = takeDown();
    stopRelay(relayProcess, lifeline);
    if (release == Release::relayEnded) {
        std::fputs(removed ? "tarvo-tun-helper: the UDP relay ended; the rules are gone\n"
                           : "tarvo-tun-helper: the UDP relay ended; the rules could not be removed\n",
            stderr);
        say(removed ? "down" : "still up");
        return exitRelayFailed;
    }
    say(removed ? "down" : "still up");
    return removed ? 0 : exitRulesFailed;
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
        say(tableExists() || policyRoutingPresent() ? "up" : "down");
        return 0;
    case tun_helper::Operation::down:
        if (!takeDown())
            return exitRulesFailed;
        say("down");
        return 0;
    case tun_helper::Operation::up:
        break;
    }
    return up(*request);
}
