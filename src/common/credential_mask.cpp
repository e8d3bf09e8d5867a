/*
 * Masks credentials in JSON before it reaches a log, either on a parsed document or directly on
 * the compact text of a flat object. The parsed form is walked recursively: members whose key the
 * rule names are replaced, and with maskLinks so is any string holding "://". The text form scans
 * key and value pairs left to right and gives nothing at the first thing it cannot read as a flat
 * object of scalars. Both forms decide through masksMember, so a null credential is kept only when
 * the rule asks for it.
 */
#include "common/credential_mask.h"

#include "common/json.h"
#include "common/json_text.h"

namespace {

bool isLinkCredentialKey(std::string_view key)
{
    return key == "id" || key == "password";
}

bool isLink(std::string_view text)
{
    return text.find("://") != std::string_view::npos;
}

// The end of the scalar value that starts at `start`, or npos for an object,
// an array or broken text.
size_t scalarEnd(std::string_view text, size_t start)
{
    // Objects and arrays are not scanned here, so a member holding one makes the flat-object
    // reader give nothing.
    if (start >= text.size() || text[start] == '{' || text[start] == '[')
        return std::string_view::npos;
    if (text[start] == '"')
        return jsonStringEnd(text, start);
    // An unquoted value runs to the next comma or closing brace; isScalar then checks that it
    // really is true, false, null or a number.
    return text.find_first_of(",}", start);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether `text` is a JSON number as the grammar spells one.
bool isJsonNumber(std::string_view text)
{
    size_t at = 0;
    const auto digits = [&] {
        const size_t start = at;
        while (at < text.size() && isDigit(text[at]))
            ++at;
        return at > start;
    };
    if (at < text.size() && text[at] == '-')
        ++at;
    // A leading zero stands alone: for "012" the scan stops after the 0, and the whole-text check
    // fails with two characters left.
    if (at < text.size() && text[at] == '0')
        ++at;
    else if (!digits())
        return false;
    // The comma operator steps past the point before digits are read, so "1." fails for want of
    // fraction digits.
    if (at < text.size() && text[at] == '.' && (++at, !digits()))
        return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        if (!digits())
            return false;
    }
    return at == text.size();
}

// Whether `value`, a member's whole value text, is one JSON scalar.
bool isScalar(std::string_view value)
{
    if (value.empty())
        return false;
    // A quoted value must close exactly at its own end, so a string followed by stray characters
    // is not a scalar.
    if (value.front() == '"')
        return jsonStringEnd(value, 0) == value.size();
    return value == "true" || value == "false" || value == "null" || isJsonNumber(value);
}

bool masksMember(const CredentialRule &rule, std::string_view key, bool isNull)
{
    return rule.isCredentialKey(key) && !(isNull && rule.keepNull);
}

} // namespace

const CredentialRule linkCredentials { isLinkCredentialKey };

QString maskedCredential()
{
    return QStringLiteral("***");
}

Json withCredentialsMasked(const Json &value, const CredentialRule &rule)
{
    if (value.is_string()) {
        // With maskLinks, a link is masked wherever it sits, not only under a credential key.
        if (rule.maskLinks && isLink(value.get_ref<const std::string &>()))
            return Json(std::string(credentialMask));
        return value;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json &element : value)
            out.push_back(withCredentialsMasked(element, rule));
        return out;
    }
    if (!value.is_object())
        return value;
    Json out = Json::object();
    for (const auto &[key, member] : value.items())
        out[key] = masksMember(rule, key, member.is_null()) ? Json(std::string(credentialMask))
                                                            : withCredentialsMasked(member, rule);
    return out;
}

std::optional<std::string> withCredentialsMaskedText(std::string_view compactObject, const CredentialRule &rule)
{
    const std::string_view text = compactObject;
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
        return std::nullopt;
    std::string masked;
    masked.reserve(text.size());
    masked.push_back('{');
    size_t at = 1;
    // The loop stops when `at` reaches the closing brace; for "{}" it never runs and "{}" comes
    // back unchanged.
    while (at + 1 < text.size()) {
        // jsonStringEnd points just past the key's closing quote, where the compact form puts ':'
        // with no space.
        const size_t keyEnd = text[at] == '"' ? jsonStringEnd(text, at) : std::string_view::npos;
        if (keyEnd == std::string_view::npos || keyEnd >= text.size() || text[keyEnd] != ':')
            return std::nullopt;
        const size_t valueStart = keyEnd + 1;
        const size_t valueEnd = scalarEnd(text, valueStart);
        if (valueEnd == std::string_view::npos || valueEnd >= text.size())
            return std::nullopt;
        // The quotes are stripped, but escapes stay undecoded: for "id": with at = 1 and keyEnd =
        // 5, the key is substr(2, 2), which is "id".
        const std::string_view key = text.substr(at + 1, keyEnd - at - 2);
        const std::string_view value = text.substr(valueStart, valueEnd - valueStart);
        if (!isScalar(value))
            return std::nullopt;
        masked.append(text.substr(at, valueStart - at));
        const bool isText = value.front() == '"';
        // Null counts only in its literal spelling. The link check runs on the quoted text, and
        // the quotes do not change whether "://" occurs.
        if (masksMember(rule, key, value == "null") || (rule.maskLinks && isText && isLink(value)))
            masked.append("\"").append(credentialMask).append("\"");
        else
            masked.append(value);
        at = valueEnd;
        // A comma must be followed by another member, so ",}" fails. Any stop other than the final
        // brace, such as a '}' found in the middle, also fails.
        if (text[at] == ',' && at + 1 < text.size() - 1)
            masked.push_back(text[at++]);
        else if (at != text.size() - 1)
            return std::nullopt;
    }
    masked.push_back('}');
    return masked;
}
