// The automatic choice after a latency test: the fastest reachable node,
// and while connected a move only past the switching margin or away from a
// failed node.
#include "controllers/latency_controller.h"

#include <gtest/gtest.h>

namespace {

ProxyNode measured(const char *id, std::optional<int> latencyMs)
{
    ProxyNode node;
    node.id = QString::fromLatin1(id);
    node.name = node.id;
    node.protocol = QStringLiteral("ss");
    node.latencyMs = latencyMs;
    return node;
}

struct ChoiceCase {
    const char *what;
    QList<ProxyNode> nodes;
    std::optional<QString> current;
    bool connected;
    std::optional<QString> expected; // nothing: stays
};

class AutomaticChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(AutomaticChoice, MovesOnlyWhenItShould)
{
    const ChoiceCase &c = GetParam();
    const std::optional<ProxyNode> choice = LatencyController::automaticChoice(c.nodes, c.current, c.connected);
    ASSERT_EQ(choice.has_value(), c.expected.has_value()) << c.what;
    if (choice) {
        EXPECT_EQ(choice->id, *c.expected) << c.what;
    }
}

const QList<ProxyNode> spread = {measured("a", 120), measured("b", 70), measured("c", -1), measured("d", std::nullopt),
                                 measured("e", 119)};

INSTANTIATE_TEST_SUITE_P(
    Cases, AutomaticChoice,
    ::testing::Values(
        ChoiceCase{"disconnected: the lowest reachable, however close", spread, QStringLiteral("e"), false,
                   QStringLiteral("b")},
        ChoiceCase{"disconnected, nothing selected", spread, std::nullopt, false, QStringLiteral("b")},
        ChoiceCase{"connected, 49 ms slower: stays", spread, QStringLiteral("e"), true, std::nullopt},
        ChoiceCase{"connected, 50 ms slower: moves", spread, QStringLiteral("a"), true, QStringLiteral("b")},
        ChoiceCase{"connected, current failed: moves", spread, QStringLiteral("c"), true, QStringLiteral("b")},
        ChoiceCase{"connected, current not in the list: moves", spread, QStringLiteral("gone"), true,
                   QStringLiteral("b")},
        ChoiceCase{"already the fastest", spread, QStringLiteral("b"), true, std::nullopt},
        ChoiceCase{"nothing reachable: stays", {measured("x", -1), measured("y", std::nullopt)}, QStringLiteral("x"),
                   true, std::nullopt},
        ChoiceCase{"a tie keeps the first in list order", {measured("p", 80), measured("q", 80)}, std::nullopt, false,
                   QStringLiteral("p")}),
    [](const ::testing::TestParamInfo<ChoiceCase> &info) { return "case" + std::to_string(info.index); });

} // namespace
