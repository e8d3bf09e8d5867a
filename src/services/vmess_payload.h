#pragma once

#include <QByteArrayView>
#include <QVarLengthArray>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <span>
#include <string_view>

class RawParams;

// One member value of a vmess payload, as the link parser reads it.
struct VmessValue {
    enum class Kind { null, text, boolean, nonNegative, negative, other };
    Kind kind = Kind::null;
    // text: UTF-8 with any escapes resolved.
    std::string_view text;
    bool flag = false;
    // nonNegative and negative: the integer's absolute value.
    quint64 magnitude = 0;
    // other (decimals, arrays, objects): the value in the payload's document.
    const nlohmann::ordered_json *json = nullptr;
};

// The decoded payload of a vmess link, a JSON object, read once. Almost every
// payload is one flat object of strings and integers; that shape is read
// without building a JSON document, everything else (escapes, nesting,
// decimals) by the general JSON reader. The members are views into the bytes
// (or into that document), valid while both live.
class VmessPayload {
public:
    struct Member {
        std::string_view key;
        VmessValue value;
    };

    // The deepest nesting of arrays and objects a payload may have, the
    // object itself counted. Deeper documents would overflow the stack of
    // the code that copies, compares or writes them.
    static constexpr int maxNesting = 64;

    // Throws FormatError when the bytes are not one JSON object or nest
    // deeper than maxNesting.
    explicit VmessPayload(QByteArrayView bytes);
    ~VmessPayload();
    VmessPayload(const VmessPayload &) = delete;
    VmessPayload &operator=(const VmessPayload &) = delete;

    // In the object's order; a repeated key appears once, in its first place
    // with its last value, as a JSON reader keeps it.
    std::span<const Member> members() const { return { members_.constData(), size_t(members_.size()) }; }

    // The whole object as a node's raw parameters: what a JSON reader makes
    // of the payload, member for member.
    RawParams raw() const;

private:
    bool readFlat(QByteArrayView bytes);
    void readDocument(QByteArrayView bytes);

    QVarLengthArray<Member, 24> members_;
    // The payload itself when it is the object's compact JSON text already.
    std::string_view compactJson_;
    // Only for payloads that are not flat.
    std::unique_ptr<const nlohmann::ordered_json> document_;
};
