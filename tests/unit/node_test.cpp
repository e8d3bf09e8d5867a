/*
 * Tests the proxy node model, its raw parameters and the reader for the saved node list. A node
 * goes to JSON with toJson, comes back with fromJson, and must come back equal. fromJson fills in
 * defaults for missing optional members, and a member of the wrong kind makes it throw
 * FormatError. The helpers fullNode, record and absent build the inputs. copyWith, summary and
 * newNodeId are tested on their own. RawParams must give one shared parsed document from its text
 * form, and readNodeCache must drop and count nodes nested too deep while loading nothing from
 * broken text.
 */
#include "models/node.h"

#include "common/errors.h"
#include "common/json.h"
#include "services/node_cache_codec.h"

#include <gtest/gtest.h>

#include <QSet>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

// gtest calls PrintTo to show values in failure messages; without it a QString would be shown as a
// dump of bytes rather than as its text.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

// A failing node comparison prints the node's JSON form, which dump() writes as one compact line.
inline void PrintTo(const ProxyNode &node, std::ostream *out)
{
    *out << node.toJson().dump();
}

namespace {

// A node with every field set to something other than its default.
ProxyNode fullNode()
{
    ProxyNode node;
    node.id = u"0f8fad5b-d9cb-469f-a165-70867728950e"_s;
    node.name = u"🇯🇵 東京 02"_s;
    node.protocol = u"vless"_s;
    node.address = u"[2001:db8::2]"_s;
    node.port = 8443;
    node.userId = u"b831381d-6324-4d53-ad4f-8cda48b30811"_s;
    node.cipher = u"auto"_s;
    node.alterId = 4;
    node.network = u"grpc"_s;
    node.security = u"reality"_s;
    node.sni = u"www.microsoft.com"_s;
    node.path = u"/ws"_s;
    node.host = u"cdn.example.com"_s;
    node.flow = u"xtls-rprx-vision"_s;
    // The raw sample holds a string port, an array, a null and a decimal, so the round trip shows
    // that raw keeps each member's kind as well as its order.
    node.setRaw(
        Json::parse(R"({"pbk":"key","alpn":["h2","http/1.1"],"port":"443","nested":{"a":null,"b":1.5}})"));
    node.latencyMs = 87;
    node.isPremium = true;
    node.isCustomSubscription = true;
    return node;
}

// The smallest record that loads, with `changes` merged over it.
Json record(const Json &changes = Json::object())
{
    // The four members the rejection cases below show to be required; the record loads with
    // nothing else.
    Json object = { { "id", "id-1" }, { "protocol", "ss" }, { "address", "1.2.3.4" }, { "port", 8388 } };
    for (const auto &[key, value] : changes.items()) {
        // A discarded value, made by absent(), removes the member so a case can test a missing
        // one; any other value, null included, is set over the base.
        if (value.is_discarded())
            object.erase(key);
        else
            object[key] = value;
    }
    return object;
}

// Marks a member as absent in record().
Json absent()
{
    return Json(Json::value_t::discarded);
}

TEST(ProxyNode, JsonFormReadsBackEqualInEveryField)
{
    const ProxyNode node = fullNode();
    const ProxyNode back = ProxyNode::fromJson(node.toJson());
    EXPECT_EQ(back, node);
    EXPECT_EQ(back.id, node.id);
    // Two nodes could compare equal while raw's text drifted, so the exact dump is compared too.
    EXPECT_EQ(back.raw().dump(), node.raw().dump()) << "raw keeps its members, kinds and order";

    ProxyNode sparse;
    sparse.id = u"id"_s;
    sparse.protocol = u"trojan"_s;
    sparse.address = u"t.example.com"_s;
    sparse.port = 443;
    EXPECT_EQ(ProxyNode::fromJson(sparse.toJson()), sparse);
}

TEST(ProxyNode, JsonFormHasTheEighteenKeysInOrderWithNullsForAbsentValues)
{
    std::vector<std::string> keys;
    const Json json = fullNode().toJson();
    for (const auto &[key, value] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
        (std::vector<std::string> { "id", "name", "protocol", "address", "port", "userId", "cipher",
            "alterId", "network", "security", "sni", "path", "host", "flow", "raw", "latencyMs", "isPremium",
            "isCustomSubscription" }));
    EXPECT_TRUE(json.at("port").is_number_integer());
    EXPECT_TRUE(json.at("alterId").is_number_integer());
    EXPECT_TRUE(json.at("latencyMs").is_number_integer());
    EXPECT_TRUE(json.at("isPremium").is_boolean());

    // Even a record with only the required members writes all 18 keys: null for each unset
    // optional value, an empty object for raw, empty text for name and false for the flags.
    const Json sparse = ProxyNode::fromJson(record()).toJson();
    EXPECT_EQ(sparse.size(), 18u);
    for (const char *key :
        { "userId", "cipher", "alterId", "network", "security", "sni", "path", "host", "flow", "latencyMs" })
        EXPECT_TRUE(sparse.at(key).is_null()) << key;
    EXPECT_EQ(sparse.at("raw"), Json::object());
    EXPECT_EQ(sparse.at("name"), "");
    EXPECT_EQ(sparse.at("isPremium"), false);
}

TEST(ProxyNode, MissingOrNullOptionalMembersTakeTheirDefaults)
{
    const ProxyNode bare = ProxyNode::fromJson(record());
    EXPECT_EQ(bare.name, QString());
    EXPECT_TRUE(bare.raw().is_object());
    EXPECT_TRUE(bare.raw().empty());
    EXPECT_FALSE(bare.isPremium);
    EXPECT_FALSE(bare.isCustomSubscription);
    EXPECT_EQ(bare.latencyMs, std::nullopt);

    // An explicit null reads the same as a missing member, so null and absence both give the
    // defaults.
    const ProxyNode nulls
        = ProxyNode::fromJson(record({ { "name", nullptr }, { "raw", nullptr }, { "isPremium", nullptr },
            { "userId", nullptr }, { "latencyMs", nullptr }, { "isCustomSubscription", nullptr } }));
    EXPECT_EQ(nulls.name, QString());
    EXPECT_TRUE(nulls.raw().empty());
    EXPECT_FALSE(nulls.isPremium);
    EXPECT_EQ(nulls.userId, std::nullopt);

    // Unknown members are ignored, and a negative latency is accepted rather than rejected.
    const ProxyNode extra = ProxyNode::fromJson(record({ { "unknown", "ignored" }, { "latencyMs", -1 } }));
    EXPECT_EQ(extra.latencyMs, -1) << "a failed probe is kept as -1";
}

struct RejectedCase {
    const char *what;
    Json changes;
};

TEST(ProxyNode, AMemberOfTheWrongKindRejectsTheWholeRecord)
{
    // Each case changes one member of a valid record. 4294967296 is 2^32, which does not fit in an
    // int port.
    const std::vector<RejectedCase> cases = {
        { "port as text", { { "port", "443" } } },
        { "decimal port", { { "port", 443.5 } } },
        { "missing port", { { "port", absent() } } },
        { "null port", { { "port", nullptr } } },
        { "port beyond int", { { "port", 4294967296LL } } },
        { "missing id", { { "id", absent() } } },
        { "null id", { { "id", nullptr } } },
        { "numeric id", { { "id", 7 } } },
        { "missing protocol", { { "protocol", absent() } } },
        { "missing address", { { "address", absent() } } },
        { "address as array", { { "address", Json::array({ "1.2.3.4" }) } } },
        { "numeric name", { { "name", 5 } } },
        { "numeric userId", { { "userId", 1 } } },
        { "boolean cipher", { { "cipher", true } } },
        { "alterId as text", { { "alterId", "0" } } },
        { "decimal alterId", { { "alterId", 1.5 } } },
        { "network as array", { { "network", Json::array() } } },
        { "security as object", { { "security", Json::object() } } },
        { "numeric sni", { { "sni", 1 } } },
        { "boolean path", { { "path", false } } },
        { "numeric host", { { "host", 2 } } },
        { "numeric flow", { { "flow", 3 } } },
        { "raw as text", { { "raw", "{}" } } },
        { "raw as array", { { "raw", Json::array() } } },
        { "latencyMs as text", { { "latencyMs", "12" } } },
        { "decimal latencyMs", { { "latencyMs", 12.5 } } },
        { "isPremium as text", { { "isPremium", "true" } } },
        { "isCustomSubscription as number", { { "isCustomSubscription", 1 } } },
    };
    // The unchanged record must load, so each throw below comes from its one change alone.
    ASSERT_NO_THROW(ProxyNode::fromJson(record()));
    for (const RejectedCase &c : cases)
        EXPECT_THROW(ProxyNode::fromJson(record(c.changes)), FormatError) << c.what;
    // The top level must be an object; an array that holds a valid record is rejected too.
    EXPECT_THROW(ProxyNode::fromJson(Json::array({ record() })), FormatError) << "a record must be an object";
}

TEST(ProxyNode, CopyWithReplacesOnlyTheValuesGiven)
{
    const ProxyNode node = fullNode();

    // copyWith takes designated fields. An empty set gives an equal node, and an explicit nullopt
    // for latencyMs counts as not given rather than as clearing it, so 87 stays.
    EXPECT_EQ(node.copyWith({}), node);
    EXPECT_EQ(node.copyWith({ .latencyMs = std::nullopt }).latencyMs, 87)
        << "an absent value keeps the measurement";

    ProxyNode unmeasured = node;
    unmeasured.isPremium = false;
    unmeasured.isCustomSubscription = false;
    ProxyNode expected = unmeasured;
    expected.isPremium = true;
    const ProxyNode premium = unmeasured.copyWith({ .isPremium = true });
    EXPECT_EQ(premium, expected) << "id, name and every other field stay";
    // sameNode still holds although isCustomSubscription differs from node's, so it does not
    // compare that flag.
    EXPECT_TRUE(premium.sameNode(node));

    expected = node;
    expected.latencyMs = -1;
    expected.isCustomSubscription = false;
    // Two fields given together both change, and -1 replaces the measured 87.
    EXPECT_EQ(node.copyWith({ .latencyMs = -1, .isCustomSubscription = false }), expected);
}

TEST(ProxyNode, SummaryNamesTheProtocolAddressAndPort)
{
    ProxyNode node = ProxyNode::fromJson(record({ { "name", "大阪 01" } }));
    // The summary is the name, two spaces, then protocol and address:port in parentheses. An empty
    // name leaves the two spaces at the start.
    EXPECT_EQ(node.summary(), u"大阪 01  (ss 1.2.3.4:8388)"_s);
    node.name.clear();
    EXPECT_EQ(node.summary(), u"  (ss 1.2.3.4:8388)"_s);
}

TEST(ProxyNode, FreshIdsAreDistinctCanonicalVersion4Uuids)
{
    const QString first = newNodeId();
    const QString second = newNodeId();
    EXPECT_NE(first, second);
    for (const QString &id : { first, second }) {
        // Canonical UUID text: 36 characters in lower case, dashes at 8, 13, 18 and 23, the
        // version digit 4 at index 14, and one of 8, 9, a or b at index 19.
        ASSERT_EQ(id.size(), 36);
        EXPECT_EQ(id, id.toLower());
        EXPECT_EQ(id[14], u'4') << id.toStdString();
        EXPECT_TRUE(QStringView(u"89ab").contains(id[19])) << id.toStdString();
        for (int dash : { 8, 13, 18, 23 })
            EXPECT_EQ(id[dash], u'-');
    }
}

TEST(ProxyNode, IdsDrawnInBulkStayDistinctAndCanonical)
{
    // Ids come from batches of random bytes; many in a row cross several.
    QSet<QString> ids;
    for (int i = 0; i < 1000; ++i) {
        const QString id = newNodeId();
        ASSERT_EQ(id.size(), 36);
        EXPECT_EQ(id[14], u'4') << id.toStdString();
        EXPECT_TRUE(QStringView(u"89ab").contains(id[19])) << id.toStdString();
        ids.insert(id);
    }
    // A set size of 1000 after 1000 draws means no id repeated.
    EXPECT_EQ(ids.size(), 1000);
}

TEST(RawParams, TextAndDocumentFormsOfTheSameParametersAreEqual)
{
    const char *text = R"({"pbk":"key","port":443,"on":true,"none":null})";
    // The text form and the parsed form of the same JSON compare equal, but only the text form
    // keeps compactJson, since a given document may hold values the text form cannot.
    const RawParams kept = RawParams::fromCompactJson(text);
    const RawParams given = RawParams::fromDocument(Json::parse(text));
    EXPECT_EQ(kept, given);
    EXPECT_EQ(kept.document(), given.document());
    EXPECT_EQ(kept.compactJson(), text);
    EXPECT_TRUE(given.compactJson().empty()) << "a given document may hold what the text form cannot";
    EXPECT_NE(kept, RawParams::fromCompactJson(R"({"pbk":"other","port":443,"on":true,"none":null})"));
    EXPECT_NE(kept, RawParams::fromCompactJson(R"({"port":443,"pbk":"key","on":true,"none":null})"))
        << "the order counts";

    // A default RawParams stands for an empty object, gives "{}" as its text, and equals both ways
    // of building one.
    const RawParams none;
    EXPECT_TRUE(none.document().is_object());
    EXPECT_TRUE(none.document().empty());
    EXPECT_EQ(none.compactJson(), "{}");
    EXPECT_EQ(none, RawParams::fromDocument(Json::object()));
    EXPECT_EQ(none, RawParams::fromCompactJson("{}"));
}

TEST(RawParams, ConcurrentFirstReadsShareOneDocument)
{
    // Four threads make the first read of a text-built value at the same time. Matching pointers
    // show that all of them share one document rather than each building its own.
    const RawParams params = RawParams::fromCompactJson(R"({"fp":"chrome","sid":"6ba85179"})");
    std::vector<const Json *> seen(4, nullptr);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < seen.size(); ++i)
        readers.emplace_back([&params, &seen, i] { seen[i] = &params.document(); });
    for (std::thread &reader : readers)
        reader.join();
    for (const Json *document : seen)
        EXPECT_EQ(document, seen.front());
    EXPECT_EQ(seen.front()->dump(), R"({"fp":"chrome","sid":"6ba85179"})");
}

} // namespace

// --- A damaged node cache ----------------------------------------------------

namespace {

// A cached node whose raw parameters hold arrays nested `depth` deep.
std::string nodeNestedDeep(const std::string &id, int depth)
{
    // Depth d gives d opening brackets, then d closing ones; for example, 2 gives [[]], placed at
    // raw.x.
    std::string raw = std::string(size_t(depth), '[') + std::string(size_t(depth), ']');
    return R"({"id":")" + id + R"(","protocol":"ss","address":"1.2.3.4","port":1,"raw":{"x":)" + raw + "}}";
}

std::string plainNode(const std::string &id, const std::string &name = "n")
{
    return R"({"id":")" + id + R"(","name":")" + name + R"(","protocol":"ss","address":"1.2.3.4","port":1})";
}

// The direct reader leaves decimal numbers to the document way.
std::string nodeWithDecimal(const std::string &id)
{
    return R"({"id":")" + id + R"(","protocol":"ss","address":"1.2.3.4","port":1,"raw":{"f":1.5}})";
}

QStringList idsOf(const QList<ProxyNode> &nodes)
{
    QStringList ids;
    for (const ProxyNode &node : nodes)
        ids.append(node.id);
    return ids;
}

} // namespace

TEST(NodeCache, ANodeNestedTooDeepIsLeftOutAloneAndCounted)
{
    // 100000 levels is far past maxJsonNesting. Each case lists the ids readNodeCache should load
    // and how many nodes it should report as refused.
    const std::string deep = nodeNestedDeep("deep", 100000);
    const struct {
        const char *what;
        std::string text;
        QStringList ids;
        qsizetype refused;
    } cases[] = {
        {"between normal nodes", "[" + plainNode("a") + "," + deep + "," + plainNode("b") + "]", {u"a"_s, u"b"_s}, 1},
        {"alone", "[" + deep + "]", {}, 1},
        {"twice, first and last", "[" + deep + "," + plainNode("a") + "," + deep + "]", {u"a"_s}, 2},
        {"one level deeper than the direct reader takes",
         "[" + plainNode("a") + "," + nodeNestedDeep("d", maxJsonNesting + 1) + "]", {u"a"_s}, 1},
        {"as deep as the direct reader takes", "[" + plainNode("a") + "," + nodeNestedDeep("d", maxJsonNesting) + "]",
         {u"a"_s, u"d"_s}, 0},
        {"as deep, where a decimal sends the cache the document way",
         "[" + plainNode("a") + "," + nodeNestedDeep("d", maxJsonNesting) + "," + nodeWithDecimal("f") + "]",
         {u"a"_s, u"d"_s, u"f"_s}, 0},
        {"brackets inside a name do not count",
         "[" + plainNode("a", std::string(100000, '[')) + "," + plainNode("b") + "]", {u"a"_s, u"b"_s}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Starting at -1 makes a reader that never writes the count fail the check.
        qsizetype refused = -1;
        const QList<ProxyNode> nodes = readNodeCache(QByteArrayView(c.text.data(), qsizetype(c.text.size())), &refused);
        EXPECT_EQ(idsOf(nodes), c.ids);
        EXPECT_EQ(refused, c.refused);
    }
}

TEST(NodeCache, BrokenTextStillLoadsNothingEvenWhenNestedDeep)
{
    const std::string deepOpen(100000, '[');
    // The texts are an unclosed array, bare deep brackets, a trailing comma, text after the array,
    // an id given as a number, an object in place of the array, and a string left open. Unlike one
    // node nested too deep, each of these loads no node at all.
    for (const std::string &text : {"[" + plainNode("a") + "," + deepOpen, deepOpen, "[" + plainNode("a") + ",]",
                                    "[" + plainNode("a") + "] x", "[" + plainNode("a") + ",{\"id\":1}]",
                                    "{" + plainNode("a") + "}", "[" + plainNode("a") + "," + deepOpen + "\"]"}) {
        // The texts run to 100000 characters, so only the first 120 go into the trace.
        SCOPED_TRACE(text.substr(0, 120));
        EXPECT_TRUE(readNodeCache(QByteArrayView(text.data(), qsizetype(text.size()))).isEmpty());
    }
}
