#pragma once

#include <optional>
#include <string>

namespace win {

// Encrypts `plain` with the Data Protection API in the current user's scope.
// Nothing when the system refuses.
std::optional<std::string> protectForCurrentUser(const std::string &plain);

// Decrypts a blob made by protectForCurrentUser. Nothing for a damaged blob
// or one made by another user.
std::optional<std::string> unprotectForCurrentUser(const std::string &blob);

} // namespace win
