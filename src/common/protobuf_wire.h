#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string_view>

// Protobuf's wire format, as far as the program reads and writes it by hand:
// the core's statistics messages and its rule data files. Only field numbers
// and wire types travel; the schema lives with each reader.
namespace protobuf_wire {

enum WireType : std::uint32_t { varintType = 0, fixed64Type = 1, lengthDelimitedType = 2, fixed32Type = 5 };

struct Key {
    std::uint32_t field;
    std::uint32_t type;
};

void appendVarint(QByteArray &out, std::uint64_t value);
void appendKey(QByteArray &out, std::uint32_t field, WireType type);
void appendLengthDelimited(QByteArray &out, std::uint32_t field, std::string_view bytes);

// Reads one message's fields in order; every read stays inside the message,
// and any malformed part reads as nothing.
class FieldReader {
public:
    explicit FieldReader(std::string_view bytes) : rest_(bytes) {}

    bool atEnd() const { return rest_.empty(); }
    std::optional<Key> key();
    std::optional<std::uint64_t> varint();
    std::optional<std::string_view> lengthDelimited();
    // Steps over a value of wire type `type`.
    bool skip(std::uint32_t type);

private:
    bool skipBytes(std::size_t count);

    std::string_view rest_;
};

} // namespace protobuf_wire
