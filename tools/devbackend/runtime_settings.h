#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The ways "premium-content" can deliver the premium nodes, named after what
// "data" holds: "text" (share links), "base64" (the links Base64-wrapped),
// "html" (the links as WordPress page content, "&" escaped), "subscribe_url"
// and "url" (a link to the user's subscription), "content" (an object with
// the links), "nodes" (an object with node objects), "list" (node objects).
enum class PremiumShape { text, base64, html, subscribeUrl, url, content, nodes, list };

QStringList premiumShapeNames();
QString premiumShapeName(PremiumShape shape);
std::optional<PremiumShape> premiumShapeFromName(const QString &name);

// What can change while the backend runs (through the admin endpoint).
struct RuntimeSettings {
    PremiumShape premiumShape = PremiumShape::text;
    // Pending orders pay themselves this many seconds after they were made;
    // 0 leaves them pending until the admin endpoint pays them.
    int autoPayAfterSeconds = 0;
};
