#pragma once

#include "models/subscription_info.h"
#include "models/user.h"

#include <optional>

// The login as the screens see it. Immutable: replaced whole.
struct AuthState {
    std::optional<AuthUser> user;
    std::optional<SubscriptionInfo> subscription;
    bool isLoading = false;
    // The account service could not be reached (or failed) when the stored
    // login was to be checked: the login and what it last granted stay, the
    // subscription is unknown until a later check succeeds.
    bool accountUnchecked = false;

    struct Changes {
        std::optional<AuthUser> user{};
        std::optional<SubscriptionInfo> subscription{};
        std::optional<bool> isLoading{};
        std::optional<bool> accountUnchecked{};
    };
    // Cannot clear a field: logging out publishes the empty snapshot instead.
    AuthState copyWith(const Changes &changes) const;
    bool isLoggedIn() const { return user.has_value(); }
};
