#include "common/state_holder.h"

#include <gtest/gtest.h>

#include <QString>

#include <vector>

namespace {

struct Counter {
    int value = 0;
    QString note;
};

class CounterHolder : public StateHolder<Counter> {
public:
    void set(int value) { setState(Counter{value, state().note}); }
};

} // namespace

TEST(StateHolder, EveryReplacementReachesListenersWithThePreviousSnapshot)
{
    CounterHolder holder;
    std::vector<std::pair<int, int>> seen;
    auto subscription = holder.subscribe([&](const Counter &previous, const Counter &current) {
        seen.emplace_back(previous.value, current.value);
    });
    holder.set(1);
    holder.set(1); // nothing changed: still delivered
    holder.set(2);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {1, 2}}));
    EXPECT_EQ(holder.state().value, 2);
}

TEST(StateHolder, SubscriptionsEndWithTheirHandleAndMayEndWhileBeingTold)
{
    CounterHolder holder;
    int first = 0;
    int second = 0;
    StateHolder<Counter>::Subscription secondSubscription;
    auto firstSubscription = holder.subscribe([&](const Counter &, const Counter &) {
        ++first;
        secondSubscription.reset(); // drops the other listener mid-delivery
    });
    secondSubscription = holder.subscribe([&](const Counter &, const Counter &) { ++second; });
    holder.set(1);
    holder.set(2);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);

    firstSubscription.reset();
    holder.set(3);
    EXPECT_EQ(first, 2);
}

TEST(StateHolder, AHandleMayOutliveItsHolder)
{
    StateHolder<Counter>::Subscription subscription;
    {
        CounterHolder holder;
        subscription = holder.subscribe([](const Counter &, const Counter &) {});
    }
    subscription.reset(); // must not touch the destroyed holder
    SUCCEED();
}
