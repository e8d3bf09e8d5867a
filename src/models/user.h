#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

// The logged-in user as the settings store keeps it.
struct AuthUser {
    qint64 id = 0;
    QString login;
    QString email;
    QString displayName;

    // The name screens show: the display name, or the login when it is empty.
    QString shownName() const { return displayName.isEmpty() ? login : displayName; }

    nlohmann::ordered_json toJson() const;
    // Throws FormatError for a member of the wrong kind; null counts as absent.
    static AuthUser fromJson(const nlohmann::ordered_json &object);

    bool operator==(const AuthUser &) const = default;
};
