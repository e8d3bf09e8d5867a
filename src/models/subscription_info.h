#pragma once

#include "models/user.h"

#include <QDateTime>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// The subscription state of the account summary.
struct SubscriptionSummary {
    bool active = false;
    std::optional<QString> status;   // the backend's word, as received
    std::optional<qint64> expiresAt; // whole seconds since the Unix epoch
    std::optional<QString> plan;     // the plan's name, as received

    // expiresAt as a local date and time.
    std::optional<QDateTime> expiresAtDate() const;

    // Never throws: a summary whose members do not read is inactive with no
    // status, expiry or plan. An expiry decides `active` only when neither
    // "active" nor "status" does; it is compared with `nowMs`.
    static SubscriptionSummary fromJson(const nlohmann::ordered_json &object);
    static SubscriptionSummary fromJson(const nlohmann::ordered_json &object, qint64 nowMs);

    // Seconds since the epoch of an ISO 8601 date or date-time (optional
    // time, fraction and zone; local time without a zone), rounded down.
    static std::optional<qint64> parseIsoSeconds(const QString &text);

    bool operator==(const SubscriptionSummary &) const = default;
};

// The subscriber's own link and token. The token is a credential.
struct SubscriberInfo {
    std::optional<QString> url;
    std::optional<QString> token;

    // Throws FormatError when it is not an object or a member is not text.
    static SubscriberInfo fromJson(const nlohmann::ordered_json &object);

    bool operator==(const SubscriberInfo &) const = default;
};

// The account summary.
struct SubscriptionInfo {
    AuthUser user;
    SubscriptionSummary summary;
    std::optional<SubscriberInfo> subscriber;

    // Reads "user", "summary" and "subscriber" of `root`. Absent or null
    // "user" and "summary" read as empty objects. Throws FormatError for a
    // member of the wrong kind.
    static SubscriptionInfo fromJson(const nlohmann::ordered_json &root);
};

// The user of an account summary: the members and rules of AuthUser::fromJson.
AuthUser authUserFromMe(const nlohmann::ordered_json &object);
