// The statistics service's messages as they travel: the request's exact
// bytes, the answer's counters with fields the reader does not know, and
// every kind of malformed answer refused as a whole (no counter of it kept).
#include "services/core_stats/stats_answer.h"
#include "services/core_stats/stats_wire.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Wraps a message as a frame: one zero byte, which these tests treat as uncompressed, then a
// four-byte length, then the message.
QByteArray framed(const QByteArray &message)
{
    // A message longer than quint32 can hold would be cut to its low bits here, but the tests only
    // frame small messages.
    const auto length = quint32(message.size());
    QByteArray frame(1, '\0');
    // Writes the length most significant byte first. For a 300-byte message, shifts 24, 16, 8 and
    // 0 give the bytes 00 00 01 2c.
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.append(char((length >> shift) & 0xff));
    return frame + message;
}

// Three counters (one above 2^32) with an unknown field 7 between them and
// unknown fixed32/fixed64 fields inside the last; checked with
// `protoc --decode_raw`.
const QByteArray threeCounters = QByteArray::fromHex(
    "0a2b0a236f7574626f756e643e3e3e70726f78793e3e3e747261666669633e3e3e75706c696e6b1080e497d012"
    "3a027a7a"
    "0a2a0a266f7574626f756e643e3e3e6469726563743e3e3e747261666669633e3e3e646f776e6c696e6b1000"
    "0a350a22696e626f756e643e3e3e6170693e3e3e747261666669633e3e3e646f776e6c696e6b10ac02"
    "2d01020304313132333435363738");

} // namespace

TEST(StatsWire, TheRequestCarriesThePatternAndTheResetInOneUncompressedFrame)
{
    // Compared in hex so that a mismatch shows the differing bytes. An empty pattern with reset
    // false encodes no fields, which leaves only the five header bytes with a length of zero.
    EXPECT_EQ(stats_wire::framedRequest("outbound>>>", true).toHex(),
              "000000000f0a0b6f7574626f756e643e3e3e1001");
    EXPECT_EQ(stats_wire::framedRequest("", false).toHex(), "0000000000") << "proto3 leaves defaults out";
}

TEST(StatsWire, TheAnswerGivesEveryCounterInOrderAndSkipsFieldsItDoesNotKnow)
{
    // framed adds the header that the reader requires. Without it the body would count as
    // malformed and give no counters.
    const auto counters = stats_wire::countersFromFramedResponse(framed(threeCounters));
    ASSERT_TRUE(counters);
    const std::vector<CoreCounter> expected{
        {u"outbound>>>proxy>>>traffic>>>uplink"_s, 5000000000},
        {u"outbound>>>direct>>>traffic>>>downlink"_s, 0},
        {u"inbound>>>api>>>traffic>>>downlink"_s, 300},
    };
    EXPECT_EQ(*counters, expected);

    // A well-formed answer with no counters gives an engaged but empty result, which is different
    // from the refusal that malformed answers get.
    const auto none = stats_wire::countersFromFramedResponse(framed({}));
    ASSERT_TRUE(none) << "an answer without counters is a reading of nothing";
    EXPECT_TRUE(none->empty());

    // The expected result shows that fields missing from a counter fall back to a null QString and
    // zero instead of making the answer fail.
    const auto unnamed = stats_wire::countersFromFramedResponse(framed(QByteArray::fromHex("0a00")));
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(*unnamed, (std::vector<CoreCounter>{{QString(), 0}}));
}

TEST(StatsWire, AMalformedAnswerIsRefusedWhole)
{
    const QByteArray stat = QByteArray::fromHex("0a050a01611005"); // {name "a", value 5}
    QByteArray tooMany;
    // i runs from 0 through maxCounters inclusive, so the message holds maxCounters + 1 counters,
    // one more than the limit.
    for (std::size_t i = 0; i <= stats_wire::maxCounters; ++i)
        tooMany += stat;
    // One byte more than maxMessageBytes inside a header that matches it, so only the size limit
    // can refuse this message.
    QByteArray overLong = framed(QByteArray(stats_wire::maxMessageBytes + 1, '\0'));
    const struct {
        const char *what;
        QByteArray body;
    } cases[] = {
        {"no bytes", {}},
        {"a frame header cut short", QByteArray::fromHex("00000000")},
        {"a compressed frame", QByteArray::fromHex("0100000000")},
        {"a frame longer than its header says", framed(stat) + "x"},
        {"a frame shorter than its header says", framed(stat).chopped(1)},
        {"two frames", framed(stat) + framed(stat)},
        {"a length beyond the limit", QByteArray::fromHex("00ffffffff")},
        {"a message beyond the limit", overLong},
        {"more counters than the limit", framed(tooMany)},
        {"a varint cut short", framed(QByteArray::fromHex("0a050a0161109c"))},
        {"a varint of eleven bytes", framed(QByteArray::fromHex("0a0f0a016110ffffffffffffffffffff01"))},
        {"a varint beyond 64 bits", framed(QByteArray::fromHex("0a0e0a016110ffffffffffffffffff02"))},
        {"field number 0", framed(QByteArray::fromHex("0200"))},
        {"a group", framed(QByteArray::fromHex("1b1c"))},
        {"wire type 6", framed(QByteArray::fromHex("1e00"))},
        {"a counter longer than the message", framed(QByteArray::fromHex("0a090a01611005"))},
        {"a counter given as a number", framed(QByteArray::fromHex("0805"))},
        {"a name given as a number", framed(QByteArray::fromHex("0a020805"))},
        {"a value given as bytes", framed(QByteArray::fromHex("0a03120100"))},
        {"a negative value", framed(QByteArray::fromHex("0a0b10ffffffffffffffffff01"))},
        {"an unknown field cut short", framed(stat + QByteArray::fromHex("3d0102"))},
        {"garbage", "<html>not a frame</html>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // SCOPED_TRACE labels any failure with the case's description. Each body must give an
        // empty result, never a partial list of counters.
        EXPECT_FALSE(stats_wire::countersFromFramedResponse(c.body));
    }
}

TEST(StatsAnswer, OnlyA200WithStatusZeroOrNoneAndAWellFormedBodyIsAReading)
{
    // The same well-formed body is reused across the cases, so only the HTTP and gRPC statuses
    // decide the outcome in most of them.
    const QByteArray good = framed(threeCounters);
    using Kind = StatsAnswer::Kind;
    const struct {
        const char *what;
        int httpStatus;
        QByteArray grpcStatus;
        QByteArray body;
        Kind kind;
    } cases[] = {
        {"status 0 in the head", 200, "0", good, Kind::Counters},
        {"the status in trailers Qt did not keep", 200, {}, good, Kind::Counters},
        {"head and trailers joined by Qt", 200, "0, 0", good, Kind::Counters},
        {"the trailers' status decides", 200, "0, 14", good, Kind::Failed},
        {"a joined status with garbage", 200, "0, x", good, Kind::Failed},
        {"UNIMPLEMENTED: the service has another name", 200, "12", {}, Kind::UnknownService},
        {"UNIMPLEMENTED even with a body", 200, "12", good, Kind::UnknownService},
        {"UNAVAILABLE", 200, "14", {}, Kind::Failed},
        {"a status that is no number", 200, "twelve", good, Kind::Failed},
        {"a negative status", 200, "-1", good, Kind::Failed},
        {"not found", 404, {}, good, Kind::Failed},
        {"a server error", 503, "0", good, Kind::Failed},
        {"no body and no status", 200, {}, {}, Kind::Failed},
        {"garbage", 200, "0", "garbage", Kind::Failed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The gRPC status is passed as the raw header text, which is why the joined values "0, 0"
        // and "0, 14" can appear here.
        const StatsAnswer answer = readStatsAnswer(c.httpStatus, c.grpcStatus, c.body);
        EXPECT_EQ(answer.kind, c.kind);
        // Only a Counters answer may carry the three counters of good. Every other kind must carry
        // none, even when its body is well formed.
        EXPECT_EQ(answer.counters.size(), c.kind == Kind::Counters ? 3u : 0u);
        // The failure text is empty exactly when the answer is a reading, so each refused kind
        // explains itself.
        EXPECT_EQ(answer.failure.isEmpty(), c.kind == Kind::Counters);
        // The counter names in good contain "outbound", so finding that word in the failure text
        // would mean body content was copied into it.
        EXPECT_FALSE(answer.failure.contains(u"outbound"_s)) << "the body never goes into the log";
    }
}
