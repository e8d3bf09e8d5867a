#pragma once

#include "http_types.h"

#include <variant>

struct Backend;
struct DeviceSession;
struct UserRecord;

// The logged-in caller of a request: its user and the device session that
// its token names.
struct Caller {
    UserRecord &user;
    DeviceSession &session;
};

struct LoginRefusal {
    std::string code;
    QString message;
};

// Checks the bearer token itself, as the JWT plug-in's validation does:
// signed by this backend, not expired, naming a user that exists. Device
// sessions are not looked at.
std::variant<UserRecord *, LoginRefusal> verifyToken(Backend &backend, const ApiRequest &request);
// For the service namespace: the token as above, naming a device session
// that still exists (a device logged out or kicked out has none). A refusal
// is 401, which the client takes as "this device was logged out". Marks the
// device active.
Caller requireLogin(Backend &backend, const ApiRequest &request);
