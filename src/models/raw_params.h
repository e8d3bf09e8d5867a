#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

// A node's "raw" map, the link's own parameters: one immutable block that
// every copy of the node shares. A parsed link keeps them as the compact JSON
// text of the object, which is one allocation; the JSON document is built
// from that text the first time someone reads it. Safe to read from several
// threads at once.
class RawParams {
public:
    // No parameters: the empty object.
    RawParams() noexcept = default;
    // `compactJson` must be an object exactly as nlohmann's dump writes it
    // (no white space, non-ASCII as is), so that reading it back and dumping
    // the document gives the same text again.
    static RawParams fromCompactJson(std::string_view compactJson);
    static RawParams fromDocument(nlohmann::ordered_json document);

    RawParams(const RawParams &other) noexcept;
    RawParams(RawParams &&other) noexcept;
    RawParams &operator=(const RawParams &other) noexcept;
    RawParams &operator=(RawParams &&other) noexcept;
    ~RawParams();

    // The parameters; an empty object when there are none.
    const nlohmann::ordered_json &document() const;
    // The compact JSON text of document(); empty when the parameters were
    // given as a document, which may hold what that text cannot (text that
    // is not UTF-8, for one).
    std::string_view compactJson() const noexcept;

    // Same members with the same values, in the same order.
    bool operator==(const RawParams &other) const;

private:
    struct Block;
    explicit RawParams(Block *block) noexcept : block_(block) { }
    void release() noexcept;

    Block *block_ = nullptr;
};
