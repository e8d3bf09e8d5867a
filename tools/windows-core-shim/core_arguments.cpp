/*
 * Rewrites an Xray-style argument list into V2Ray 4's: a leading "version" stands alone, an
 * optional "run" is skipped, "test" becomes "-test", and each valueOptions entry takes its value
 * after "=" or from the next argument. The first argument it cannot place ends the work with an
 * error text.
 */
#include "core_arguments.h"

#include <cstddef>

namespace tarvo::core_shim {

namespace {

struct ValueOption {
    const wchar_t *xray;   // without its leading dashes
    // The whole flag as passed to v2ray.exe, its single dash included.
    const wchar_t *v2ray;
};

// Options that take a value, under Xray's names and V2Ray 4's. Xray's flag
// parser takes one dash or two, and "NAME VALUE" or "NAME=VALUE".
constexpr ValueOption valueOptions[] = {
    {L"c", L"-config"},
    {L"config", L"-config"},
    {L"confdir", L"-confdir"},
    {L"format", L"-format"},
};

std::wstring withoutDashes(const std::wstring &argument)
{
    // Two dashes are checked first, so "--config" yields "config", not "-config"; an argument
    // without a dash yields empty, which no option matches.
    if (argument.rfind(L"--", 0) == 0)
        return argument.substr(2);
    if (argument.rfind(L"-", 0) == 0)
        return argument.substr(1);
    return {};
}

} // namespace

CoreArguments translateArguments(const std::vector<std::wstring> &xrayArguments)
{
    CoreArguments result;
    std::size_t next = 0;
    if (!xrayArguments.empty() && (xrayArguments[0] == L"version" || xrayArguments[0] == L"-version"
                                   || xrayArguments[0] == L"--version")) {
        if (xrayArguments.size() > 1)
            result.error = L"\"version\" takes no arguments";
        else
            result.arguments = {L"-version"};
        return result;
    }
    // Without "run", the first argument must be dashed; a bare word is a usage error.
    if (!xrayArguments.empty() && xrayArguments[0] == L"run")
        next = 1;
    else if (xrayArguments.empty() || withoutDashes(xrayArguments[0]).empty()) {
        result.error = L"usage: xray run -c CONFIG | xray version";
        return result;
    }

    while (next < xrayArguments.size()) {
        const std::wstring &argument = xrayArguments[next++];
        const std::wstring option = withoutDashes(argument);
        if (option == L"test") {
            result.arguments.push_back(L"-test");
            continue;
        }
        const std::size_t equals = option.find(L'=');
        const std::wstring name = option.substr(0, equals);
        const ValueOption *known = nullptr;
        for (const ValueOption &candidate : valueOptions) {
            if (name == candidate.xray)
                known = &candidate;
        }
        if (known == nullptr) {
            // Replaces the whole result, dropping arguments already translated.
            result = {{}, L"unsupported argument: " + argument};
            return result;
        }
        std::wstring value;
        if (equals != std::wstring::npos) {
            value = option.substr(equals + 1);
        } else if (next < xrayArguments.size()) {
            // Taken even if it starts with a dash: "-c -test" makes "-test" the config path.
            value = xrayArguments[next++];
        } else {
            result = {{}, L"missing value after " + argument};
            return result;
        }
        // {"run", "-c", "a.json", "--format=json"} becomes {"-config", "a.json", "-format",
        // "json"}.
        result.arguments.push_back(known->v2ray);
        result.arguments.push_back(value);
    }
    return result;
}

} // namespace tarvo::core_shim
