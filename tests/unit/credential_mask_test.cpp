/*
 * Tests the credential masking helpers. withCredentialsMasked walks a Json document and replaces
 * matching values with "***". withCredentialsMaskedText does the same on compact JSON text, but
 * returns nothing for anything other than a flat object of scalars. linkCredentials is the shared
 * rule, and backendLike is a local rule built from a key predicate and two flags. The text form is
 * checked to agree with the document form, and to refuse nested, broken or non-compact input.
 */
#include "common/credential_mask.h"

#include "common/json.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

bool isTokenKey(std::string_view key)
{
    // Only the exact key "token" matches; "userToken" does not pass this predicate.
    return key == "token";
}

// Under this rule, the second test shows token values masked, null tokens kept, and strings
// holding a URL masked wherever they appear.
const CredentialRule backendLike{isTokenKey, true, true};

} // namespace

TEST(CredentialMask, LinkCredentialsAreMaskedAtAnyDepthNullOrNot)
{
    // Credentials sit at different depths. The expected output masks id and password at every
    // level, and turns the top-level null id into "***" as well. alterId, port and tag are left as
    // they are.
    const Json config = Json::parse(
        R"({"outbounds":[{"settings":{"vnext":[{"users":[{"id":"secret-uuid","alterId":0}]}]}},)"
        R"({"settings":{"servers":[{"password":"pw","port":1}]}}],"id":null,"tag":"proxy"})");
    EXPECT_EQ(withCredentialsMasked(config, linkCredentials).dump(),
              R"({"outbounds":[{"settings":{"vnext":[{"users":[{"id":"***","alterId":0}]}]}},)"
              R"({"settings":{"servers":[{"password":"***","port":1}]}}],"id":"***","tag":"proxy"})");
}

TEST(CredentialMask, OtherRulesKeepNullsAndMaskLinksAnywhere)
{
    const Json answer = Json::parse(
        R"({"token":"t","data":{"token":null,"note":"see https://x.example/a","list":["ftp://h","plain"]}})");
    EXPECT_EQ(withCredentialsMasked(answer, backendLike).dump(),
              R"({"token":"***","data":{"token":null,"note":"***","list":["***","plain"]}})");
}

TEST(CredentialMask, TheTextFormAgreesWithTheDocumentForm)
{
    // Each text is checked under both rules. The last one hides an escaped "id": inside a string
    // value, so the text form must not mistake string content for a key.
    for (const std::string_view text : {std::string_view(R"({"id":"u","type":"ws","password":"p"})"),
                                        std::string_view(R"({"token":null,"a":"https://x","b":1,"userToken":"z"})"),
                                        std::string_view(R"({"n":-1.5,"t":true,"id":null})"),
                                        std::string_view(R"({"k":"a\"id\":b","id":"x"})")}) {
        for (const CredentialRule *rule : {&linkCredentials, &backendLike}) {
            const std::optional<std::string> masked = withCredentialsMaskedText(text, *rule);
            ASSERT_TRUE(masked.has_value()) << text;
            EXPECT_EQ(*masked, withCredentialsMasked(Json::parse(text), *rule).dump()) << text;
        }
    }
}

TEST(CredentialMask, TheTextFormLeavesNestedOrBrokenTextToTheDocument)
{
    // A nested object, an array value, an unclosed object, a top-level array and empty text all
    // give nullopt.
    for (const std::string_view text : {std::string_view(R"({"a":{"id":"x"}})"), std::string_view(R"({"a":[1]})"),
                                        std::string_view(R"({"id":"x")"), std::string_view("[]"), std::string_view("")})
        EXPECT_FALSE(withCredentialsMaskedText(text, linkCredentials).has_value()) << text;
}

TEST(CredentialMask, TheTextFormRefusesWhatIsNotACompactFlatObject)
{
    // Each is refused whole: a value that is empty, not a JSON scalar, or
    // spelled with spaces nlohmann's compact dump never writes.
    for (const std::string_view text :
         {std::string_view(R"({"":})"), std::string_view(R"({"id":})"), std::string_view(R"({"id":,"a":1})"),
          std::string_view(R"({"id":abc})"), std::string_view(R"({"id":tru})"), std::string_view(R"({"a":01})"),
          std::string_view(R"({"a":1.})"), std::string_view(R"({"a":-})"), std::string_view(R"({"a":1e})"),
          std::string_view(R"({"a": 1})"), std::string_view(R"({"id":"x"y})"), std::string_view(R"({"id":"x" })")})
        EXPECT_FALSE(withCredentialsMaskedText(text, linkCredentials).has_value()) << text;
    // These flat objects are accepted, including one whose string holds an escaped quote and a
    // closing brace, and each matches the document form.
    for (const std::string_view text : {std::string_view(R"({})"), std::string_view(R"({"a":-0.25,"id":0})"),
                                        std::string_view(R"({"a":false,"b":null,"c":"\"}"})")})
        EXPECT_EQ(withCredentialsMaskedText(text, linkCredentials), withCredentialsMasked(Json::parse(text), linkCredentials).dump())
            << text;
    // The number is copied exactly as written, uppercase exponent included, while only the id is
    // replaced.
    EXPECT_EQ(withCredentialsMaskedText(R"({"a":-5E-3,"id":"x"})", linkCredentials), R"({"a":-5E-3,"id":"***"})")
        << "a number in any spelling of the grammar";
}
