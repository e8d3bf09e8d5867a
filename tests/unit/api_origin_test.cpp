#include "common/api_origin.h"

#include <gtest/gtest.h>

namespace {
const QString builtIn = QStringLiteral("https://api.tarvo.app");
}

TEST(ApiOrigin, AnOverrideIsAnHttpsOriginOrPlainHttpOnThisMachine)
{
    const struct {
        const char *value;
        const char *chosen; // nothing: the built-in origin, with a reason
    } cases[] = {
        {"https://backend.example.test", "https://backend.example.test"},
        {"https://backend.example.test:8443//", "https://backend.example.test:8443"},
        {"  https://10.1.2.3/base/ ", "https://10.1.2.3/base"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.9.9.9:8080/", "http://127.9.9.9:8080"},
        {"http://localhost:8080", "http://localhost:8080"},
        {"HTTP://LOCALHOST:8080", "HTTP://LOCALHOST:8080"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"http://backend.example.test", nullptr},
        {"http://192.168.1.2:8080", nullptr},
        {"http://localhost.example.test", nullptr},
        {"http://127.0.0.1.example.test", nullptr},
        {"ftp://127.0.0.1", nullptr},
        {"file:///etc/passwd", nullptr},
        {"127.0.0.1:8080", nullptr},
        {"https://", nullptr},
    };
    for (const auto &c : cases) {
        QString refusal;
        const QString chosen = chooseApiOrigin(QString::fromLatin1(c.value), true, &refusal);
        if (c.chosen) {
            EXPECT_EQ(chosen, QString::fromLatin1(c.chosen)) << c.value;
            EXPECT_TRUE(refusal.isEmpty()) << c.value;
        } else {
            EXPECT_EQ(chosen, builtIn) << c.value;
            EXPECT_FALSE(refusal.isEmpty()) << c.value;
        }
    }
}

TEST(ApiOrigin, ABuildWithoutOverridesKeepsTheBuiltInOrigin)
{
    for (const char *value : {"https://backend.example.test", "http://127.0.0.1:8080"}) {
        QString refusal;
        EXPECT_EQ(chooseApiOrigin(QString::fromLatin1(value), false, &refusal), builtIn) << value;
        EXPECT_FALSE(refusal.isEmpty()) << value;
    }
    QString refusal;
    EXPECT_EQ(chooseApiOrigin(QString(), true, &refusal), builtIn);
    EXPECT_TRUE(refusal.isEmpty()) << "no variable, nothing to say";
}

TEST(ApiOrigin, TheTestBuildHonoursTheVariables)
{
    // Tests and the Windows program tests point the program at a local backend.
    EXPECT_TRUE(developmentOverridesEnabled());
}
