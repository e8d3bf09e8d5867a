#include "services/core_stats/stats_wire.h"

#include <QtEndian>

#include <cstdint>
#include <string_view>

namespace stats_wire {

namespace {

enum WireType : std::uint32_t { varintType = 0, fixed64Type = 1, lengthDelimitedType = 2, fixed32Type = 5 };

constexpr std::uint32_t requestPatternField = 1;
constexpr std::uint32_t requestResetField = 2;
constexpr std::uint32_t responseStatField = 1;
constexpr std::uint32_t statNameField = 1;
constexpr std::uint32_t statValueField = 2;

void appendVarint(QByteArray &out, std::uint64_t value)
{
    while (value >= 0x80) {
        out.append(char((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

void appendKey(QByteArray &out, std::uint32_t field, WireType type)
{
    appendVarint(out, (std::uint64_t(field) << 3) | type);
}

// Reads one message's fields in order; every read stays inside the message.
class FieldReader {
public:
    explicit FieldReader(std::string_view bytes) : rest_(bytes) {}

    bool atEnd() const { return rest_.empty(); }

    std::optional<std::uint64_t> varint()
    {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (rest_.empty())
                return std::nullopt;
            const auto byte = std::uint8_t(rest_.front());
            rest_.remove_prefix(1);
            // The tenth byte may only carry the top bit of 64.
            if (shift == 63 && byte > 1)
                return std::nullopt;
            value |= std::uint64_t(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return value;
        }
        return std::nullopt;
    }

    std::optional<std::string_view> lengthDelimited()
    {
        const std::optional<std::uint64_t> length = varint();
        if (!length || *length > rest_.size())
            return std::nullopt;
        const std::string_view bytes = rest_.substr(0, std::size_t(*length));
        rest_.remove_prefix(bytes.size());
        return bytes;
    }

    bool skip(std::uint32_t type)
    {
        switch (type) {
        case varintType:
            return varint().has_value();
        case lengthDelimitedType:
            return lengthDelimited().has_value();
        case fixed64Type:
            return skipBytes(8);
        case fixed32Type:
            return skipBytes(4);
        default: // groups, long gone from protobuf, and types that do not exist
            return false;
        }
    }

private:
    bool skipBytes(std::size_t count)
    {
        if (rest_.size() < count)
            return false;
        rest_.remove_prefix(count);
        return true;
    }

    std::string_view rest_;
};

struct Key {
    std::uint32_t field;
    std::uint32_t type;
};

std::optional<Key> readKey(FieldReader &reader)
{
    const std::optional<std::uint64_t> key = reader.varint();
    if (!key || (*key >> 3) == 0 || (*key >> 3) > 0x1fffffff)
        return std::nullopt;
    return Key{std::uint32_t(*key >> 3), std::uint32_t(*key & 7)};
}

std::optional<CoreCounter> parseStat(std::string_view bytes)
{
    FieldReader reader(bytes);
    std::string_view name;
    std::int64_t value = 0;
    while (!reader.atEnd()) {
        const std::optional<Key> key = readKey(reader);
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
        appendKey(message, requestPatternField, lengthDelimitedType);
        appendVarint(message, std::uint64_t(pattern.size()));
        message.append(pattern);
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
        const std::optional<Key> key = readKey(reader);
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
