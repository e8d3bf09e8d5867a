#include "services/core_stats/stats_wire.h"

#include "common/protobuf_wire.h"

#include <QtEndian>

#include <cstdint>
#include <string_view>

namespace stats_wire {

using namespace protobuf_wire;

namespace {

constexpr std::uint32_t requestPatternField = 1;
constexpr std::uint32_t requestResetField = 2;
constexpr std::uint32_t responseStatField = 1;
constexpr std::uint32_t statNameField = 1;
constexpr std::uint32_t statValueField = 2;

std::optional<CoreCounter> parseStat(std::string_view bytes)
{
    FieldReader reader(bytes);
    std::string_view name;
    std::int64_t value = 0;
    while (!reader.atEnd()) {
        const std::optional<Key> key = reader.key();
        if (!key)
            return std::nullopt;
        if (key->field == statNameField && key->type == lengthDelimitedType) {
            const auto text = reader.lengthDelimited();
            if (!text)
                return std::nullopt;
            name = *text;
        } else if (key->field == statValueField && key->type == varintType) {
            const auto number = reader.varint();
            if (!number)
                return std::nullopt;
            value = std::int64_t(*number);
        } else if ((key->field == statNameField || key->field == statValueField) || !reader.skip(key->type)) {
            return std::nullopt;
        }
    }
    if (value < 0)
        return std::nullopt;
    return CoreCounter{QString::fromUtf8(name.data(), qsizetype(name.size())), qint64(value)};
}

} // namespace

QByteArray framedRequest(const QByteArray &pattern, bool reset)
{
    QByteArray message;
    if (!pattern.isEmpty()) {
        appendLengthDelimited(message, requestPatternField, std::string_view(pattern.constData(), size_t(pattern.size())));
    }
    if (reset) {
        appendKey(message, requestResetField, varintType);
        appendVarint(message, 1);
    }
    QByteArray frame(frameHeaderBytes, '\0'); // first byte 0: not compressed
    qToBigEndian(quint32(message.size()), frame.data() + 1);
    return frame + message;
}

std::optional<std::vector<CoreCounter>> countersFromFramedResponse(const QByteArray &body)
{
    if (body.size() < frameHeaderBytes || body.at(0) != 0)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(body.constData() + 1);
    if (length > quint32(maxMessageBytes) || qsizetype(length) != body.size() - frameHeaderBytes)
        return std::nullopt;

    FieldReader reader(std::string_view(body.constData() + frameHeaderBytes, length));
    std::vector<CoreCounter> counters;
    while (!reader.atEnd()) {
        const std::optional<Key> key = reader.key();
        if (!key)
            return std::nullopt;
        if (key->field != responseStatField) {
            if (!reader.skip(key->type))
                return std::nullopt;
            continue;
        }
        if (key->type != lengthDelimitedType || counters.size() == maxCounters)
            return std::nullopt;
        const auto bytes = reader.lengthDelimited();
        if (!bytes)
            return std::nullopt;
        std::optional<CoreCounter> counter = parseStat(*bytes);
        if (!counter)
            return std::nullopt;
        counters.push_back(std::move(*counter));
    }
    return counters;
}

} // namespace stats_wire
