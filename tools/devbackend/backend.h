#pragma once

#include "runtime_settings.h"

#include <QByteArray>

class AccountStore;
class MailOutbox;
class OrderDesk;
class TokenSigner;
struct DemoData;

// What the route handlers share. The parts live in main() for as long as the
// servers run.
struct Backend {
    const DemoData &demo;
    AccountStore &store;
    const TokenSigner &signer;
    MailOutbox &outbox;
    OrderDesk &orders;
    RuntimeSettings &settings;
    QByteArray adminKey;
};

// Route prefixes: the token namespace, the service namespace, and the
// development-only admin namespace of this backend.
inline constexpr const char *tokenPrefix = "/wp-json/jwt-auth/v1";
inline constexpr const char *servicePrefix = "/wp-json/zelk-sub/v1";
inline constexpr const char *adminPrefix = "/wp-json/zelk-dev/v1";
