/*
 * Tests for ClipboardImportService. classify takes pasted text and returns a kind (subscription
 * URL, nodes, nothing or too large), the nodes it parsed in input order, a count of skipped lines
 * and the trimmed URL. Every Case row goes through one parameterised test, which compares all four
 * results and checks that node ids are distinct. The rows are built from the share-link constants
 * below, some of them wrapped in standard or URL-safe Base64. A second test checks that
 * displayHost strips credentials, port, path, query and fragment.
 */
#include "services/clipboard_import_service.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace Qt::StringLiterals;
using Kind = ClipboardOffer::Kind;

namespace {

// Encodes the UTF-8 bytes of text, not its UTF-16 form. options lets a row choose the URL-safe
// alphabet or drop the trailing '=' padding.
QString base64(const QString &text, QByteArray::Base64Options options = QByteArray::Base64Encoding)
{
    return QString::fromLatin1(text.toUtf8().toBase64(options));
}

// The vmess link carries its settings as Base64 JSON, and the "ps" field inside it is the name the
// rows expect, v1.
const QString vmess = u"vmess://"_s
    + base64(uR"({"v":"2","ps":"v1","add":"v.example.com","port":"443","id":"b831381d-6324-4d53-ad4f-8cda48b30811","aid":"0","net":"ws"})"_s);
const QString vless = u"vless://b831381d-6324-4d53-ad4f-8cda48b30811@l.example.com:443?security=tls#l1"_s;
const QString trojan = u"trojan://secret@t.example.com:443?sni=t.example.com#t1"_s;
// Only the method and password part is Base64; host, port and the name fragment s1 stay in clear
// text.
const QString shadowsocks = u"ss://"_s + base64(u"aes-256-gcm:pw"_s) + u"@1.2.3.4:8388#s1"_s;

// One table row. what labels it in failure output through PrintTo below. names, skipped and url
// default to empty or zero, so rows for text without nodes can leave them out.
struct Case {
    const char *what;
    QString text;
    Kind kind;
    QStringList names{};
    int skipped = 0;
    QString url{};
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.what;
}

class ClassifyTest : public ::testing::TestWithParam<Case> {};

TEST_P(ClassifyTest, SortsTheTextAndKeepsTheValidLinksInOrder)
{
    const Case &c = GetParam();
    // A fresh service for each row, so no state carries over between cases.
    const ClipboardOffer offer = ClipboardImportService().classify(c.text);
    EXPECT_EQ(offer.kind, c.kind);
    QStringList names;
    QSet<QString> ids;
    for (const ProxyNode &node : offer.nodes) {
        names.append(node.name);
        ids.insert(node.id);
    }
    EXPECT_EQ(names, c.names);
    // The set drops repeated ids, so a set smaller than the name list means two nodes share an id.
    EXPECT_EQ(ids.size(), names.size()) << "each node has an id of its own";
    EXPECT_EQ(offer.skippedLines, c.skipped);
    EXPECT_EQ(offer.url, c.url);
}

// Test names are built from the row index (case0, case1 and so on). In the "valid and invalid
// lines" row, three lines are skipped: the plain words, the vless link without '@', and a lone
// https URL mixed among links. The "at the length limit" row pads with spaces to exactly
// maxTextLength. The row after it adds maxTextLength newlines on top of the link, so it goes past
// the limit.
INSTANTIATE_TEST_SUITE_P(
    Texts, ClassifyTest,
    ::testing::Values(
        Case{"an https URL, trimmed", u"  https://sub.example.com/api/client?token=abc123 \r\n"_s, Kind::subscriptionUrl,
             {}, 0, u"https://sub.example.com/api/client?token=abc123"_s},
        Case{"an http URL with a port", u"http://127.0.0.1:8080/sub"_s, Kind::subscriptionUrl, {}, 0,
             u"http://127.0.0.1:8080/sub"_s},
        Case{"one share link", trojan, Kind::nodes, {u"t1"_s}},
        Case{"the four kinds with blank lines and CRLF",
             u"\r\n"_s + vmess + u"\r\n\r\n  "_s + vless + u"  \r\n"_s + trojan + u"\r\n\t\r\n"_s + shadowsocks + u"\r\n"_s,
             Kind::nodes, {u"v1"_s, u"l1"_s, u"t1"_s, u"s1"_s}},
        Case{"valid and invalid lines",
             trojan + u"\nnot a link\nvless://no-at-sign.example.com:443#broken\nhttps://sub.example.com/x\n"_s + vless,
             Kind::nodes, {u"t1"_s, u"l1"_s}, 3},
        Case{"a Base64 subscription body", base64(trojan + u"\r\n"_s + shadowsocks + u"\r\n"_s), Kind::nodes,
             {u"t1"_s, u"s1"_s}},
        Case{"a URL-safe Base64 body without padding, wrapped",
             [] {
                 QString body = base64(vless + u"\n"_s + trojan, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
                 // A line break at offset 40 splits the encoded body, so classify must join the
                 // wrapped lines before decoding.
                 body.insert(40, u"\n"_s);
                 return body;
             }(),
             Kind::nodes, {u"l1"_s, u"t1"_s}},
        Case{"Base64 of lines that are no links", base64(u"hello world\nssr://abc\n"_s), Kind::nothing, {}, 2},
        Case{"Base64 of a body with one bad line", base64(u"garbage\n"_s + trojan), Kind::nodes, {u"t1"_s}, 1},
        Case{"plain words", u"just some words"_s, Kind::nothing, {}, 1},
        Case{"unsupported schemes", u"ssr://abc\nftp://files.example.com/sub\nsocks://h:1080"_s, Kind::nothing, {}, 3},
        Case{"two URLs are no subscription", u"https://a.example.com/1\nhttps://b.example.com/2"_s, Kind::nothing, {}, 2},
        Case{"a URL with a space", u"https://a.example.com/x y"_s, Kind::nothing, {}, 1},
        Case{"empty", QString(), Kind::nothing},
        Case{"white space only", u" \r\n\t \u3000"_s, Kind::nothing},
        Case{"a link at the length limit", trojan + QString(ClipboardImportService::maxTextLength - trojan.size(), u' '),
             Kind::nodes, {u"t1"_s}},
        Case{"longer than the limit", trojan + QString(ClipboardImportService::maxTextLength, u'\n'), Kind::tooLarge}),
    [](const ::testing::TestParamInfo<Case> &info) { return "case" + std::to_string(info.index); });

// The host is what the UI may show; the user, password, port, path, token and fragment must all be
// stripped.
TEST(ClipboardImportTest, ShowsOnlyTheHostOfASubscriptionUrl)
{
    EXPECT_EQ(ClipboardImportService::displayHost(u"https://user:pw@sub.example.com:8443/p/token?key=abc#x"_s),
              u"sub.example.com"_s);
    EXPECT_EQ(ClipboardImportService::displayHost(u"http://127.0.0.1:8080/sub?token=t"_s), u"127.0.0.1"_s);
}

} // namespace
