#include "common/protobuf_wire.h"

namespace protobuf_wire {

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

void appendLengthDelimited(QByteArray &out, std::uint32_t field, std::string_view bytes)
{
    appendKey(out, field, lengthDelimitedType);
    appendVarint(out, bytes.size());
    out.append(bytes.data(), qsizetype(bytes.size()));
}

std::optional<Key> FieldReader::key()
{
    const std::optional<std::uint64_t> key = varint();
    if (!key || (*key >> 3) == 0 || (*key >> 3) > 0x1fffffff)
        return std::nullopt;
    return Key{std::uint32_t(*key >> 3), std::uint32_t(*key & 7)};
}

std::optional<std::uint64_t> FieldReader::varint()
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

std::optional<std::string_view> FieldReader::lengthDelimited()
{
    const std::optional<std::uint64_t> length = varint();
    if (!length || *length > rest_.size())
        return std::nullopt;
    const std::string_view bytes = rest_.substr(0, std::size_t(*length));
    rest_.remove_prefix(bytes.size());
    return bytes;
}

bool FieldReader::skip(std::uint32_t type)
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

bool FieldReader::skipBytes(std::size_t count)
{
    if (rest_.size() < count)
        return false;
    rest_.remove_prefix(count);
    return true;
}

} // namespace protobuf_wire
