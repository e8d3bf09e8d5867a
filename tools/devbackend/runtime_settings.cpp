#include "runtime_settings.h"

#include <array>
#include <utility>

namespace {

const std::array<std::pair<PremiumShape, const char *>, 8> shapeNames{{
    {PremiumShape::text, "text"},
    {PremiumShape::base64, "base64"},
    {PremiumShape::html, "html"},
    {PremiumShape::subscribeUrl, "subscribe_url"},
    {PremiumShape::url, "url"},
    {PremiumShape::content, "content"},
    {PremiumShape::nodes, "nodes"},
    {PremiumShape::list, "list"},
}};

} // namespace

QStringList premiumShapeNames()
{
    QStringList names;
    for (const auto &[shape, name] : shapeNames)
        names.append(QLatin1String(name));
    return names;
}

QString premiumShapeName(PremiumShape shape)
{
    for (const auto &[candidate, name] : shapeNames)
        if (candidate == shape)
            return QLatin1String(name);
    return {};
}

std::optional<PremiumShape> premiumShapeFromName(const QString &name)
{
    for (const auto &[shape, candidate] : shapeNames)
        if (name == QLatin1String(candidate))
            return shape;
    return std::nullopt;
}
