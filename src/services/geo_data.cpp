#include "services/geo_data.h"

#include "common/protobuf_wire.h"

#include <QDir>
#include <QFile>

using namespace protobuf_wire;

namespace {

constexpr std::uint32_t listEntryField = 1;
constexpr std::uint32_t entryNameField = 1;

std::optional<QString> entryName(std::string_view entry)
{
    FieldReader reader(entry);
    while (!reader.atEnd()) {
        const std::optional<Key> key = reader.key();
        if (!key)
            return std::nullopt;
        if (key->field == entryNameField && key->type == lengthDelimitedType) {
            const std::optional<std::string_view> name = reader.lengthDelimited();
            if (!name || name->empty())
                return std::nullopt;
            return QString::fromUtf8(name->data(), qsizetype(name->size())).toLower();
        }
        if (!reader.skip(key->type))
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QSet<QString>> namesInFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Mapped rather than read: a full geosite.dat is several megabytes, of
    // which only the names are wanted.
    const uchar *mapped = file.map(0, file.size());
    if (mapped)
        return geoListNames(QByteArrayView(mapped, file.size()));
    return geoListNames(file.readAll());
}

} // namespace

std::optional<QSet<QString>> geoListNames(QByteArrayView data)
{
    if (data.isEmpty())
        return std::nullopt;
    FieldReader reader(std::string_view(data.data(), size_t(data.size())));
    QSet<QString> names;
    while (!reader.atEnd()) {
        const std::optional<Key> key = reader.key();
        if (!key || key->field != listEntryField || key->type != lengthDelimitedType)
            return std::nullopt;
        const std::optional<std::string_view> entry = reader.lengthDelimited();
        if (!entry)
            return std::nullopt;
        const std::optional<QString> name = entryName(*entry);
        if (!name)
            return std::nullopt;
        names.insert(*name);
    }
    return names;
}

GeoNames readGeoNames(const QString &folder)
{
    const QDir dir(folder);
    return {namesInFile(dir.filePath(QStringLiteral("geoip.dat"))),
            namesInFile(dir.filePath(QStringLiteral("geosite.dat")))};
}
