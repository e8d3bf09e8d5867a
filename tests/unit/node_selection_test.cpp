// The node selected after the list changes (stored id, else the same name,
// else the first), and the one merge of the four node groups.
#include "controllers/node_groups.h"

#include <gtest/gtest.h>

namespace {

ProxyNode listed(const char *id, const char *name)
{
    ProxyNode node;
    node.id = QString::fromLatin1(id);
    node.name = QString::fromUtf8(name);
    node.protocol = QStringLiteral("ss");
    return node;
}

struct SelectionCase {
    const char *what;
    QList<ProxyNode> nodes;
    std::optional<QString> storedId;
    std::optional<QString> selectedName;
    std::optional<QString> expectedId; // nothing: no selection
};

class SelectionAfterListChange : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionAfterListChange, PrefersStoredIdThenNameThenFirst)
{
    const SelectionCase &c = GetParam();
    const std::optional<ProxyNode> chosen = selectionAfterListChange(c.nodes, c.storedId, c.selectedName);
    ASSERT_EQ(chosen.has_value(), c.expectedId.has_value()) << c.what;
    if (chosen) {
        EXPECT_EQ(chosen->id, *c.expectedId) << c.what;
    }
}

const QList<ProxyNode> three = {listed("a", "东京"), listed("b", "大阪"), listed("c", "东京")};

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionAfterListChange,
    ::testing::Values(
        SelectionCase{"the stored id wins over the name", three, QStringLiteral("b"), QStringLiteral("东京"),
                      QStringLiteral("b")},
        SelectionCase{"stored id gone: the first node of the same name", three, QStringLiteral("gone"),
                      QStringLiteral("东京"), QStringLiteral("a")},
        SelectionCase{"stored id gone, name gone: the first", three, QStringLiteral("gone"), QStringLiteral("首尔"),
                      QStringLiteral("a")},
        SelectionCase{"nothing stored, nothing selected: the first", three, std::nullopt, std::nullopt,
                      QStringLiteral("a")},
        SelectionCase{"nothing stored: by name", three, std::nullopt, QStringLiteral("大阪"), QStringLiteral("b")},
        SelectionCase{"an empty list selects nothing", {}, QStringLiteral("a"), QStringLiteral("东京"), std::nullopt}),
    [](const ::testing::TestParamInfo<SelectionCase> &info) { return "case" + std::to_string(info.index); });

TEST(NodeGroups, MergeMarksEachGroupAndKeepsTheShownOrder)
{
    ProxyNode wronglyMarked = listed("f", "free");
    wronglyMarked.isPremium = true; // a cache written by an older version
    const NodeGroups groups{{listed("p", "premium")}, {listed("s", "custom")}, {listed("m", "manual")}, {wronglyMarked}};

    const QList<ProxyNode> merged = groups.merged();

    ASSERT_EQ(merged.size(), 4);
    EXPECT_EQ(merged[0].id, QStringLiteral("p"));
    EXPECT_TRUE(merged[0].isPremium);
    EXPECT_EQ(merged[1].id, QStringLiteral("s"));
    EXPECT_TRUE(merged[1].isCustomSubscription);
    EXPECT_FALSE(merged[1].isPremium);
    EXPECT_EQ(merged[2].id, QStringLiteral("m"));
    EXPECT_TRUE(merged[2].isManualImport);
    EXPECT_EQ(merged[3].id, QStringLiteral("f"));
    EXPECT_FALSE(merged[3].isPremium || merged[3].isCustomSubscription || merged[3].isManualImport);
}

TEST(NodeGroups, SplitThenMergeGivesTheListBack)
{
    const QList<ProxyNode> shown
        = NodeGroups{{listed("p", "premium")}, {listed("s", "custom")}, {listed("m", "manual")}, {listed("f", "free")}}
              .merged();

    const NodeGroups again = NodeGroups::split(shown);

    EXPECT_EQ(again.premium.size(), 1);
    EXPECT_EQ(again.custom.size(), 1);
    EXPECT_EQ(again.manual.size(), 1);
    EXPECT_EQ(again.free.size(), 1);
    EXPECT_EQ(again.merged(), shown);
}

} // namespace
