/*
 * Builds the next snapshot from a copy of this one, overwriting only the fields a change sets;
 * unset fields keep their values.
 */
#include "controllers/auth_state.h"

AuthState AuthState::copyWith(const Changes &c) const
{
    AuthState next = *this;
    if (c.user)
        next.user = c.user;
    if (c.subscription)
        next.subscription = c.subscription;
    if (c.isLoading)
        next.isLoading = *c.isLoading;
    if (c.accountUnchecked)
        next.accountUnchecked = *c.accountUnchecked;
    return next;
}
