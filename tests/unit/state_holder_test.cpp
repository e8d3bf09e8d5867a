/*
 * Tests two pieces of shared state: a holder that replaces its whole value and tells each
 * subscribed listener the previous and the new snapshot, and a latency log whose snapshots share
 * storage. CounterHolder exists only to reach the protected setState through set. Listeners stay
 * active for as long as their Subscription handle does, and resetting a handle ends that listener,
 * even in the middle of a delivery or after the holder has been destroyed.
 */
#include "common/state_holder.h"
#include "models/latency_log.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <vector>

namespace {

// value is what the listeners record, and note is carried over unchanged by set, so only value
// differs between snapshots.
struct Counter {
    int value = 0;
    QString note;
};

class CounterHolder : public StateHolder<Counter> {
public:
    // Builds the next snapshot from the new value and the current note, so every call replaces the
    // whole state through setState.
    void set(int value) { setState(Counter{value, state().note}); }
};

} // namespace

TEST(StateHolder, EveryReplacementReachesListenersWithThePreviousSnapshot)
{
    CounterHolder holder;
    std::vector<std::pair<int, int>> seen;
    // The handle is kept in a local for the whole test, because resetting it would end the
    // listener, as the next test shows.
    auto subscription = holder.subscribe([&](const Counter &previous, const Counter &current) {
        seen.emplace_back(previous.value, current.value);
    });
    holder.set(1);
    holder.set(1); // nothing changed: still delivered
    holder.set(2);
    // A default Counter holds 0, so the first pair starts at 0, and the unchanged 1→1 replacement
    // still shows up as a pair of its own.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {1, 2}}));
    EXPECT_EQ(holder.state().value, 2);
}

TEST(StateHolder, SubscriptionsEndWithTheirHandleAndMayEndWhileBeingTold)
{
    CounterHolder holder;
    int first = 0;
    int second = 0;
    // Declared before the first listener so that the listener can capture it by reference and
    // reset it.
    StateHolder<Counter>::Subscription secondSubscription;
    auto firstSubscription = holder.subscribe([&](const Counter &, const Counter &) {
        ++first;
        secondSubscription.reset(); // drops the other listener mid-delivery
    });
    secondSubscription = holder.subscribe([&](const Counter &, const Counter &) { ++second; });
    // second stays 0 across both sets, so the first listener must be told before the second, and a
    // listener dropped during delivery must be skipped at once.
    holder.set(1);
    holder.set(2);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);

    // Once its own handle is reset, the first listener gets nothing more and first stays at 2.
    firstSubscription.reset();
    holder.set(3);
    EXPECT_EQ(first, 2);
}

TEST(StateHolder, AHandleMayOutliveItsHolder)
{
    StateHolder<Counter>::Subscription subscription;
    {
        CounterHolder holder;
        // The holder is destroyed at the end of this block while the handle lives on.
        subscription = holder.subscribe([](const Counter &, const Counter &) {});
    }
    subscription.reset(); // must not touch the destroyed holder
    SUCCEED();
}

// Snapshots share their storage: one taken earlier must keep what it saw
// whatever is appended to it or to the later ones.
TEST(LatencyLog, EverySnapshotKeepsWhatItHeld)
{
    const LatencyLog empty;
    const LatencyLog one = empty.appended({QStringLiteral("a"), 1});
    const LatencyLog two = one.appended({QStringLiteral("b"), 2});
    const LatencyLog branch = one.appended({QStringLiteral("c"), 3});
    const LatencyLog three = two.appended({QStringLiteral("d"), 4});

    // Lists each entry as nodeId=latencyMs joined by commas, so an empty log gives an empty
    // QString.
    const auto ids = [](const LatencyLog &log) {
        QStringList listed;
        for (qsizetype i = 0; i < log.size(); ++i)
            listed.append(log[i].nodeId + u'=' + QString::number(log[i].latencyMs));
        return listed.join(u',');
    };
    EXPECT_EQ(ids(empty), QString());
    EXPECT_EQ(ids(one), QStringLiteral("a=1"));
    EXPECT_EQ(ids(two), QStringLiteral("a=1,b=2"));
    EXPECT_EQ(ids(branch), QStringLiteral("a=1,c=3"));
    EXPECT_EQ(ids(three), QStringLiteral("a=1,b=2,d=4"));

    // continues follows shared history rather than equal entries: the last check builds a=1 from a
    // fresh log, and that log does not continue one.
    EXPECT_TRUE(three.continues(one));
    EXPECT_TRUE(three.continues(empty));
    EXPECT_FALSE(one.continues(two)) << "a shorter log does not continue a longer one";
    EXPECT_FALSE(branch.continues(two)) << "a branch is a log of its own";
    EXPECT_FALSE(LatencyLog{}.appended({QStringLiteral("a"), 1}).continues(one)) << "a new test, a new log";
}
