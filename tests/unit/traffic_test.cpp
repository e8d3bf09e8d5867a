/*
 * Checks how traffic is shown, summed and measured. formatBytes and formatSpeed choose a unit from
 * B, KB, MB and GB by the value after rounding. proxyTraffic sums only the core's outbound
 * counters for proxy tags. TrafficMeter turns readings between begin() and end() into per-second
 * speeds and connection totals, and a reading outside that window is dropped.
 */
#include "models/traffic.h"
#include "pages/traffic_format.h"
#include "controllers/traffic_state.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// A unit is chosen only if its rounded figure stays below 1024: 1023.5 B would print as 1024 B, so
// it becomes 1.0 KB, and 1048525 bytes are 1023.95 KB, which would print as 1024.0, so they become
// 1.0 MB. Bytes have no decimals and the other units have one; negative input shows 0 B, and GB is
// the largest unit.
TEST(TrafficFormat, EachUnitStartsWhereTheOneBelowWouldRead1024)
{
    const struct {
        double bytes;
        QString shown;
    } cases[] = {
        {0, u"0 B"_s},
        {-5, u"0 B"_s}, // never negative
        {1, u"1 B"_s},
        {1023, u"1023 B"_s},
        {1023.4, u"1023 B"_s},
        {1023.5, u"1.0 KB"_s}, // would round to 1024 B
        {1024, u"1.0 KB"_s},
        {1536, u"1.5 KB"_s},
        {12.34 * 1024, u"12.3 KB"_s},
        {1024 * 1024 - 52, u"1023.9 KB"_s},
        {1024 * 1024 - 51, u"1.0 MB"_s}, // 1023.95 KB would read 1024.0 KB
        {1024 * 1024, u"1.0 MB"_s},
        {1.2 * 1024 * 1024, u"1.2 MB"_s},
        {1023.9 * 1024 * 1024, u"1023.9 MB"_s},
        {1024.0 * 1024 * 1024, u"1.0 GB"_s},
        {5000.0 * 1024 * 1024 * 1024, u"5000.0 GB"_s}, // no unit above GB
    };
    for (const auto &c : cases) {
        EXPECT_EQ(formatBytes(c.bytes), c.shown) << c.bytes;
        EXPECT_EQ(formatSpeed(c.bytes), c.shown + u"/s"_s) << c.bytes;
    }
}

// The speed line shows upload then download, separated by two spaces; the totals line formats the
// connection's total counters with the same units.
TEST(TrafficFormat, TheSpeedLineShowsUpThenDown)
{
    TrafficState traffic{.measuring = true, .uplinkPerSecond = 12.3 * 1024, .downlinkPerSecond = 1.2 * 1024 * 1024};
    EXPECT_EQ(speedLine(traffic), u"↑ 12.3 KB/s  ↓ 1.2 MB/s"_s);
    traffic.total = {.uplink = 2048, .downlink = 3 * 1024 * 1024};
    EXPECT_EQ(totalsLine(traffic), u"本次连接 已上传 2.0 KB · 已下载 3.0 MB"_s);
}

// Only counter names of the form outbound>>>tag>>>traffic>>>uplink or downlink for proxy tags,
// here "proxy" and "proxy-2", are added up. Other tags, other first segments, a missing fourth
// part, another direction or another third segment are all ignored.
TEST(ProxyTraffic, SumsTheProxyOutboundsOnly)
{
    const struct {
        const char *what;
        std::vector<CoreCounter> counters;
        TrafficCounters sum;
    } cases[] = {
        {"nothing", {}, {}},
        {"the proxy outbound",
         {{u"outbound>>>proxy>>>traffic>>>uplink"_s, 10}, {u"outbound>>>proxy>>>traffic>>>downlink"_s, 20}},
         {10, 20}},
        {"direct, block and the API leave no mark",
         {{u"outbound>>>direct>>>traffic>>>uplink"_s, 1000}, {u"outbound>>>direct>>>traffic>>>downlink"_s, 1000},
          {u"outbound>>>block>>>traffic>>>uplink"_s, 1000}, {u"outbound>>>api>>>traffic>>>downlink"_s, 1000},
          {u"outbound>>>proxy>>>traffic>>>uplink"_s, 7}},
         {7, 0}},
        {"several proxy outbounds add up",
         {{u"outbound>>>proxy>>>traffic>>>uplink"_s, 1}, {u"outbound>>>proxy-2>>>traffic>>>uplink"_s, 2},
          {u"outbound>>>proxy-2>>>traffic>>>downlink"_s, 3}},
         {3, 3}},
        {"inbound, user and malformed counters are not outbound traffic",
         {{u"inbound>>>socks-in>>>traffic>>>uplink"_s, 1000}, {u"user>>>a@b>>>traffic>>>downlink"_s, 1000},
          {u"outbound>>>proxy>>>traffic"_s, 1000}, {u"outbound>>>proxy>>>traffic>>>sideways"_s, 1000},
          {u"outbound>>>proxy>>>packets>>>uplink"_s, 1000}},
         {0, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(proxyTraffic(c.counters), c.sum) << c.what;
}

// Speed is bytes divided by the reading's duration: 2048 B over 2 s is 1024 B/s, and 500 B over
// 0.5 s is 1000 B/s. A zero duration gives speed 0 but still adds to the totals (2048 + 0 + 5 =
// 2053). measuring turns true only at the first reading after begin(), and end() clears the
// totals.
TEST(TrafficMeter, SpeedsCoverTheReadingsTimeAndTotalsLastTheConnection)
{
    TrafficMeter meter;
    meter.add({100, 100}, 1s);
    EXPECT_FALSE(meter.state().measuring) << "no reading counts before a connection";
    EXPECT_EQ(meter.state().total, TrafficCounters{});

    meter.begin();
    EXPECT_FALSE(meter.state().measuring) << "nothing to show before the core's first reading";
    meter.add({2048, 10240}, 2s);
    EXPECT_TRUE(meter.state().measuring);
    EXPECT_DOUBLE_EQ(meter.state().uplinkPerSecond, 1024);
    EXPECT_DOUBLE_EQ(meter.state().downlinkPerSecond, 5120);
    meter.add({0, 500}, 500ms);
    EXPECT_DOUBLE_EQ(meter.state().uplinkPerSecond, 0);
    EXPECT_DOUBLE_EQ(meter.state().downlinkPerSecond, 1000);
    EXPECT_EQ(meter.state().total, (TrafficCounters{2048, 10740}));
    meter.add({5, 5}, 0ms);
    EXPECT_DOUBLE_EQ(meter.state().downlinkPerSecond, 0) << "no time, no speed";
    EXPECT_EQ(meter.state().total, (TrafficCounters{2053, 10745}));

    meter.end();
    EXPECT_FALSE(meter.state().measuring);
    EXPECT_EQ(meter.state().total, TrafficCounters{});
    meter.add({100, 100}, 1s);
    EXPECT_FALSE(meter.state().measuring) << "a reading that arrives after the end is dropped";
    meter.begin();
    meter.add({1, 2}, 1s);
    EXPECT_EQ(meter.state().total, (TrafficCounters{1, 2})) << "a new connection counts from zero";
}
