#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

// What the logs show in place of a credential.
inline constexpr std::string_view credentialMask = "***";
QString maskedCredential();

// Which values of a JSON document a log must not show.
struct CredentialRule {
    // Whether a member of this name holds a credential, at any depth.
    bool (*isCredentialKey)(std::string_view key) = nullptr;
    // A credential member that is null stays null: there is nothing to hide.
    bool keepNull = false;
    // Any text holding "://" is masked as well, whatever member holds it.
    bool maskLinks = false;
};

// The "id" and "password" members of share-link parameters and of the core's
// configuration, null or not.
extern const CredentialRule linkCredentials;

// A copy of `value` with what `rule` names replaced by credentialMask.
nlohmann::ordered_json withCredentialsMasked(const nlohmann::ordered_json &value, const CredentialRule &rule);

// The same for `compactObject`, a flat object (no member holds an object or
// an array) as nlohmann's dump writes it, done on the text; nothing for any
// other text. Keys are compared as the text spells them.
std::optional<std::string> withCredentialsMaskedText(std::string_view compactObject, const CredentialRule &rule);
