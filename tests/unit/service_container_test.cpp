/*
 * Checks ServiceContainer. registerFactory keeps one factory per type, and get<T>() builds the
 * service on first use, then hands back the same reference. Destroying the container releases
 * services in the reverse order they were made. Factories receive the container, so they fetch
 * their dependencies with get; a type that asks for itself during its own making is reported.
 * SettingsService has no factory and must be handed in with provide; the shared events list
 * records when each test type is made and released.
 */
#include "common/service_container.h"

#include "platform/protected_data.h"
#include "services/settings_service.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace {

// Shared by every test here; the ordering test clears it before use.
std::vector<std::string> events;

struct Clock {
    Clock() { events.push_back("Clock made"); }
    ~Clock() { events.push_back("Clock gone"); }
};

struct Greeter {
    explicit Greeter(Clock &clock) : clock(clock) { events.push_back("Greeter made"); }
    ~Greeter() { events.push_back("Greeter gone"); }
    Clock &clock;
};

struct Loop {
    // Asks for Loop while Loop is being made, which sets off the self-dependency check.
    explicit Loop(ServiceContainer &c) { c.get<Loop>(); }
};

void registerAll(ServiceContainer &c)
{
    c.registerFactory<Clock>([](ServiceContainer &) { return std::make_unique<Clock>(); });
    c.registerFactory<Greeter>([](ServiceContainer &c) { return std::make_unique<Greeter>(c.get<Clock>()); });
}

} // namespace

TEST(ServiceContainer, CreatesLazilyOnceAndReleasesInReverseOrder)
{
    events.clear();
    {
        ServiceContainer container;
        registerAll(container);
        EXPECT_TRUE(events.empty()) << "nothing is made ahead of use";
        EXPECT_FALSE(container.has<Clock>());

        // Greeter's factory fetches Clock, so Clock is made first and released last.
        Greeter &first = container.get<Greeter>();
        Greeter &second = container.get<Greeter>();
        EXPECT_EQ(&first, &second);
        EXPECT_EQ(&first.clock, &container.get<Clock>());
        EXPECT_THAT(events, ::testing::ElementsAre("Clock made", "Greeter made"));
    }
    EXPECT_THAT(events, ::testing::ElementsAre("Clock made", "Greeter made", "Greeter gone", "Clock gone"));
}

TEST(ServiceContainer, TheSettingsStoreMustBeHandedIn)
{
    ServiceContainer bare;
    try {
        bare.get<SettingsService>();
        FAIL() << "a lookup without the hand-over must fail";
    } catch (const std::logic_error &error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("SettingsService"));
        EXPECT_THAT(error.what(), ::testing::HasSubstr("handed in"));
    }

    // Only the address is compared, so the store is never initialised.
    SettingsService settings(QStringLiteral("unused.sqlite"), nullptr);
    ServiceContainer container;
    container.provide(settings);
    EXPECT_EQ(&container.get<SettingsService>(), &settings);
}

TEST(ServiceContainer, ProgrammingErrorsAreReportedClearly)
{
    ServiceContainer container;
    EXPECT_THROW(container.get<Clock>(), std::logic_error) << "nothing registered";

    // Loop's factory ends up asking for Loop again, and get must report it rather than recurse.
    container.registerFactory<Loop>([](ServiceContainer &c) { return std::make_unique<Loop>(c); });
    try {
        container.get<Loop>();
        FAIL();
    } catch (const std::logic_error &error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("depends on itself"));
    }

    // A second factory for Clock is refused, here after the Clock has already been made.
    registerAll(container);
    container.get<Clock>();
    EXPECT_THROW(container.registerFactory<Clock>([](ServiceContainer &) { return std::make_unique<Clock>(); }),
                 std::logic_error);
}

TEST(ServiceContainer, AFailingFactoryLeavesNoHalfMadeService)
{
    ServiceContainer container;
    int attempts = 0;
    // The first call throws. If the container kept a half-built entry, has<Clock>() would be true
    // and the second get would not call the factory again; attempts must reach 2.
    container.registerFactory<Clock>([&](ServiceContainer &) -> std::unique_ptr<Clock> {
        if (++attempts == 1)
            throw std::runtime_error("not yet");
        return std::make_unique<Clock>();
    });
    EXPECT_THROW(container.get<Clock>(), std::runtime_error);
    EXPECT_FALSE(container.has<Clock>());
    EXPECT_NO_THROW(container.get<Clock>());
    EXPECT_EQ(attempts, 2);
}
