// What a Global connect on GNOME costs the window's thread: the real window
// (off screen) over the real controller and services (tests/ui/ui_world.h),
// its system proxy GNOME's through the real gsettings and dconf of a private
// D-Bus session. Run it through tests/support/with-gsettings.sh, which gives
// it that session and a temporary dconf database:
//
//   tests/support/with-gsettings.sh build/bench/connect_frame_bench
//
// BM_GlobalConnectOnGnome: a connect (what the power button starts) until the
// state says connected, then a disconnect. longest_frame_ms is the longest stretch the
// window's thread did not turn its event loop (a 1 ms timer's lateness) over
// the connect, longest_frame_cpu_ms the most the thread computed between two
// turns, longest_disconnect_frame_ms the longest frame of the disconnect;
// connect_ms the connect's own time. The screens' stand-in core opens the
// fixed inbound ports 20808/20809 at once.

#include "common/async.h"
#include "common/service_container.h"
#include "controllers/app_controller.h"
#include "platform/portable/gnome_system_proxy.h"
#include "services/settings_service.h"
#include "services/system_proxy_service.h"

#include "support/await.h"
#include "support/wait.h"
#include "support/bench_main.h"
#include "ui/ui_world.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

namespace {

using ui_test::World;
using ui_test::WorldOptions;

double threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

// The longest time between two turns of this thread's event loop, seen by a
// timer that wants to fire every millisecond, less that millisecond; and the
// longest this thread computed between two turns (a long frame with little
// of it is a thread that waited, or was not given a core).
class FrameWatch {
public:
    FrameWatch()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double cpuNow = threadCpuNs();
            longestNs_ = std::max(longestNs_, clock_.nsecsElapsed());
            longestCpuNs_ = std::max(longestCpuNs_, cpuNow - cpuAtTurn_);
            clock_.start();
            cpuAtTurn_ = cpuNow;
        });
        clock_.start();
        cpuAtTurn_ = threadCpuNs();
        timer_.start();
    }
    double longestMs() const { return std::max(0.0, double(longestNs_) / 1e6 - 1); }
    double longestCpuMs() const { return longestCpuNs_ / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longestNs_ = 0;
    double cpuAtTurn_ = 0;
    double longestCpuNs_ = 0;
};

// Never the user's own desktop settings: only a private session's.
bool inPrivateSettings()
{
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
        && qEnvironmentVariable("XDG_CONFIG_HOME").contains(QLatin1String("/tarvo-test."))
        && qEnvironmentVariable("GSETTINGS_BACKEND") == QLatin1String("dconf");
}

void BM_GlobalConnectOnGnome(benchmark::State &state)
{
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty() || !inPrivateSettings()) {
        state.SkipWithError("run through tests/support/with-gsettings.sh (gsettings, private dconf)");
        return;
    }
    WorldOptions options;
    options.prepare = [](SettingsService &settings) { testing_support::await(settings.setMode(ProxyMode::global)); };
    options.replaceServices = [gsettings](ServiceContainer &services) {
        services.registerFactory<SystemProxyService>([gsettings](ServiceContainer &) {
            return std::make_unique<SystemProxyService>(std::make_unique<GnomeSystemProxy>(gsettings));
        });
    };
    World world(options);
    world.start();
    if (!testing_support::waitUntil([&] { return world.app().state().selected.has_value(); }, std::chrono::seconds(20))) {
        state.SkipWithError("no node to connect to");
        return;
    }

    double connectFrameMs = 0;
    double connectFrameCpuMs = 0;
    double disconnectFrameMs = 0;
    double connectMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        {
            FrameWatch frames;
            clock.start();
            startWithoutWaiting(world.app().connect(), QStringLiteral("bench"));
            testing_support::waitUntil([&] { return world.app().state().conn != ConnState::connecting
                                                    && world.app().state().conn != ConnState::disconnected; },
                                       std::chrono::seconds(30));
            connectMs += double(clock.nsecsElapsed()) / 1e6;
            connectFrameMs = std::max(connectFrameMs, frames.longestMs());
            connectFrameCpuMs = std::max(connectFrameCpuMs, frames.longestCpuMs());
        }
        if (world.app().state().conn != ConnState::connected) {
            const std::string why = "the connect failed (state " + std::to_string(int(world.app().state().conn)) + "): "
                + world.app().state().lastError.value_or(Message()).sourceText().toStdString();
            state.SkipWithError(why.c_str());
            return;
        }
        FrameWatch frames;
        testing_support::await(world.app().disconnect(), std::chrono::seconds(30));
        disconnectFrameMs = std::max(disconnectFrameMs, frames.longestMs());
    }
    state.counters["longest_frame_ms"] = connectFrameMs;
    state.counters["longest_frame_cpu_ms"] = connectFrameCpuMs;
    state.counters["longest_disconnect_frame_ms"] = disconnectFrameMs;
    state.counters["connect_ms"] = connectMs / double(state.iterations());
}
BENCHMARK(BM_GlobalConnectOnGnome)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    drawOffScreenUnlessTold();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TarvoApp::applyTheme();
    return runBenchmarks(argc, argv);
}
