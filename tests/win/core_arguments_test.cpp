#include "core_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tarvo::core_shim::translateArguments;
using Arguments = std::vector<std::wstring>;

struct Translation {
    Arguments xray;
    Arguments v2ray;
};

// Every form of Xray's command line that Tarvo or a person may type, and what
// V2Ray 4 is given for it.
TEST(CoreShimArguments, XrayCommandLinesBecomeV2RayOnes)
{
    const Translation cases[] = {
        {{L"run", L"-c", L"C:\\Program Files\\Tarvo\\config.json"},
         {L"-config", L"C:\\Program Files\\Tarvo\\config.json"}},
        {{L"run", L"-config", L"a.json"}, {L"-config", L"a.json"}},
        {{L"run", L"--config", L"a.json"}, {L"-config", L"a.json"}},
        {{L"run", L"-c=a b.json"}, {L"-config", L"a b.json"}},
        {{L"run", L"--config=a=b.json"}, {L"-config", L"a=b.json"}},
        {{L"-c", L"a.json"}, {L"-config", L"a.json"}},
        {{L"-config", L"a.json"}, {L"-config", L"a.json"}},
        {{L"run", L"-c", L"a.json", L"-c", L"b.json"}, {L"-config", L"a.json", L"-config", L"b.json"}},
        {{L"run", L"-test", L"-c", L"a.json"}, {L"-test", L"-config", L"a.json"}},
        {{L"run", L"-confdir", L"conf.d"}, {L"-confdir", L"conf.d"}},
        {{L"run", L"-format", L"json", L"-c", L"a.json"}, {L"-format", L"json", L"-config", L"a.json"}},
        {{L"run", L"-c", L"-odd name.json"}, {L"-config", L"-odd name.json"}},
        {{L"run"}, {}},
        {{L"version"}, {L"-version"}},
        {{L"-version"}, {L"-version"}},
    };
    for (const Translation &translation : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&translation - cases));
        const auto result = translateArguments(translation.xray);
        EXPECT_EQ(result.error, L"");
        EXPECT_EQ(result.arguments, translation.v2ray);
    }
}

// What the shim does not understand ends it before any core starts.
TEST(CoreShimArguments, UnknownFormsAreRefused)
{
    const Arguments refused[] = {
        {},
        {L"serve", L"-c", L"a.json"},
        {L"config.json"},
        {L"run", L"-c"},
        {L"run", L"-x", L"a.json"},
        {L"run", L"a.json"},
        {L"version", L"-c", L"a.json"},
    };
    for (const Arguments &arguments : refused) {
        SCOPED_TRACE(testing::Message() << "case " << (&arguments - refused));
        const auto result = translateArguments(arguments);
        EXPECT_NE(result.error, L"");
        EXPECT_TRUE(result.arguments.empty());
    }
}

} // namespace
