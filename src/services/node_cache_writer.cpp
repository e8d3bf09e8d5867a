/*
 * Serializes a list of ProxyNode values straight into compact JSON bytes, without building a JSON
 * document first. writeDirect makes a fresh DirectWriter. Its list() walks the nodes and sends
 * each member through the matching write() overload into one shared Output buffer, and raw
 * parameters go through writeRaw and writeValue. Input the writer cannot reproduce (a lone
 * surrogate, invalid UTF-8, or a binary or discarded JSON value) clears the shared ok_ flag, and
 * list() then yields nullopt instead of partial text.
 */
#include "services/node_cache_codec.h"

#include "common/json.h"
#include "common/json_text.h"
#include "common/utf8.h"
#include "models/node_fields.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

// The direct way of writing a node cache.

namespace node_cache_detail {

namespace {

// A growing byte buffer that is written through a plain pointer.
class Output {
public:
    // Where to write at most `count` more bytes; finish() with the end.
    char *room(size_t count)
    {
        // Grows to double the current size, or to the need plus 4096 bytes if that is larger, so a
        // run of small appends resizes only rarely. A caller must write no more than `count` bytes
        // before calling finish.
        if (size_ + count > size_t(bytes_.size()))
            bytes_.resize(qsizetype(std::max(size_t(bytes_.size()) * 2, size_ + count + 4096)));
        return bytes_.data() + size_;
    }
    // Takes the new logical end from the pointer that room() handed out. No other room() call may
    // come between the two, because a resize would leave that pointer in the old buffer.
    void finish(const char *end) { size_ = size_t(end - bytes_.constData()); }

    void append(std::string_view text)
    {
        char *to = room(text.size());
        std::memcpy(to, text.data(), text.size());
        finish(to + text.size());
    }
    void append(char c)
    {
        char *to = room(1);
        *to = c;
        finish(to + 1);
    }

    // The buffer is usually larger than what was written, so the unwritten tail is cut off before
    // the bytes are moved out.
    QByteArray take()
    {
        bytes_.truncate(qsizetype(size_));
        return std::move(bytes_);
    }

private:
    QByteArray bytes_;
    size_t size_ = 0;
};

// Writes the compact JSON text of the nodes exactly as nlohmann's dump does
// with non-ASCII text written as is.
class DirectWriter {
public:
    std::optional<QByteArray> list(const QList<ProxyNode> &nodes)
    {
        // Reserves an estimated 768 bytes per node up front, so most lists need few or no later
        // resizes; room() only grows the buffer and writes nothing.
        out_.room(size_t(nodes.size()) * 768 + 2);
        out_.append('[');
        for (qsizetype i = 0; i < nodes.size(); ++i) {
            if (i > 0)
                out_.append(',');
            writeNode(nodes[i]);
        }
        out_.append(']');
        // Errors do not stop the writing; the finished text is only discarded here.
        if (!ok_)
            return std::nullopt;
        return out_.take();
    }

private:
    void writeNode(const ProxyNode &node)
    {
        size_t i = 0;
        // The i-th field visited gets the i-th opening, so the output is right only while
        // forEachNodeField visits fields in the order of nodeFieldKeys. The first opening also
        // supplies the object's opening brace.
        forEachNodeField([&](const auto &field) {
            out_.append(memberOpenings()[i++]);
            write(node.*field.member);
        });
        out_.append('}');
    }

    // "{\"id\":", ",\"name\":" and so on: what comes before each member's value.
    static const std::array<std::string, nodeFieldCount> &memberOpenings()
    {
        static const std::array<std::string, nodeFieldCount> openings = [] {
            std::array<std::string, nodeFieldCount> each;
            for (size_t i = 0; i < nodeFieldCount; ++i)
                each[i] = (i == 0 ? "{\"" : ",\"") + std::string(nodeFieldKeys[i]) + "\":";
            return each;
        }();
        return openings;
    }

    void write(const QString &text) { writeText(text); }
    void write(int number) { writeInteger(number); }
    void write(const std::optional<QString> &text) { writeOptionalText(text); }
    void write(const std::optional<int> &number) { writeOptionalInteger(number); }
    void write(bool flag) { out_.append(flag ? std::string_view("true") : std::string_view("false")); }
    void write(const RawParams &raw) { writeRaw(raw); }

    template <typename Integer>
    void writeInteger(Integer value)
    {
        // 24 bytes covers any 64-bit integer, which needs at most 20 digits, or 19 digits and a
        // minus sign.
        char *to = out_.room(24);
        out_.finish(std::to_chars(to, to + 24, value).ptr);
    }

    void writeOptionalInteger(const std::optional<int> &value)
    {
        if (value)
            writeInteger(*value);
        else
            out_.append("null");
    }

    void writeOptionalText(const std::optional<QString> &text)
    {
        if (text)
            writeText(*text);
        else
            out_.append("null");
    }

    // A QString as UTF-8; a lone surrogate is left to the document way.
    void writeText(const QString &text)
    {
        const char16_t *from = reinterpret_cast<const char16_t *>(text.utf16());
        const char16_t *end = from + text.size();
        // The bound is six bytes per UTF-16 unit plus two quotes. A non-ASCII unit needs at most
        // three UTF-8 bytes and a surrogate pair four, which leaves room for six-byte escapes of
        // ASCII characters.
        char *to = out_.room(size_t(text.size()) * 6 + 2);
        *to++ = '"';
        for (; from < end; ++from) {
            const char16_t c = *from;
            if (c < 0x80) {
                to = writeJsonAscii(to, static_cast<unsigned char>(c));
            } else if (c < 0xD800 || c > 0xDFFF) {
                to = encodeUtf8(to, c);
            } else if (c <= 0xDBFF && from + 1 < end && from[1] >= 0xDC00 && from[1] <= 0xDFFF) {
                // Worked example: U+1F600 arrives as D83D DE00. (0xD83D - 0xD800) << 10 is 0xF400;
                // adding 0xDE00 - 0xDC00 = 0x200 and 0x10000 gives 0x1F600, and the low half is
                // then skipped.
                to = encodeUtf8(to, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(from[1]) - 0xDC00));
                ++from;
            } else {
                // The loop goes on after a lone surrogate, but list() throws the output away.
                ok_ = false;
            }
        }
        *to++ = '"';
        out_.finish(to);
    }

    // The UTF-8 text of a JSON value; invalid UTF-8 is left to the document way.
    void writeUtf8(const std::string &text)
    {
        const auto *from = reinterpret_cast<const unsigned char *>(text.data());
        const auto *end = from + text.size();
        char *to = out_.room(text.size() * 6 + 2);
        *to++ = '"';
        while (from < end) {
            if (*from < 0x80) {
                to = writeJsonAscii(to, *from++);
                continue;
            }
            // A length of 0 marks a malformed sequence. A valid sequence is copied byte for byte,
            // so non-ASCII text stays unescaped.
            const int length = utf8SequenceLength(from, end);
            if (length == 0) {
                ok_ = false;
                break;
            }
            std::memcpy(to, from, size_t(length));
            to += length;
            from += length;
        }
        *to++ = '"';
        out_.finish(to);
    }

    // Parameters kept as compact JSON text are that text already.
    void writeRaw(const RawParams &raw)
    {
        // An empty compact text counts as absent, and the parsed document is written instead.
        if (const std::string_view text = raw.compactJson(); !text.empty())
            out_.append(text);
        else
            writeValue(raw.document());
    }

    void writeValue(const Json &value)
    {
        switch (value.type()) {
        case Json::value_t::null:
            out_.append("null");
            return;
        case Json::value_t::boolean:
            out_.append(value.get<bool>() ? "true" : "false");
            return;
        case Json::value_t::number_integer:
            writeInteger(value.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            writeInteger(value.get<std::uint64_t>());
            return;
        case Json::value_t::number_float:
            // Floats go through dump() so that their digits match the library's own formatting
            // exactly.
            out_.append(value.dump());
            return;
        case Json::value_t::string:
            writeUtf8(value.get_ref<const std::string &>());
            return;
        case Json::value_t::array: {
            out_.append('[');
            bool first = true;
            for (const Json &element : value) {
                if (!std::exchange(first, false))
                    out_.append(',');
                writeValue(element);
            }
            out_.append(']');
            return;
        }
        case Json::value_t::object: {
            out_.append('{');
            bool first = true;
            // Members come out in the order object_t holds them, which is the order dump() walks.
            for (const auto &[key, member] : value.get_ref<const Json::object_t &>()) {
                if (!std::exchange(first, false))
                    out_.append(',');
                writeUtf8(key);
                out_.append(':');
                writeValue(member);
            }
            out_.append('}');
            return;
        }
        case Json::value_t::binary:
        case Json::value_t::discarded:
            break;
        }
        ok_ = false;
    }

    Output out_;
    bool ok_ = true;
};

} // namespace

std::optional<QByteArray> writeDirect(const QList<ProxyNode> &nodes)
{
    // Each call gets a new writer, so ok_ and the buffer never carry over from one list to the
    // next.
    return DirectWriter().list(nodes);
}

} // namespace node_cache_detail
