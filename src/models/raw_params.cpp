#include "models/raw_params.h"

#include "common/json.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

// The text, or a document given as such, follows the block in the same
// allocation.
struct RawParams::Block {
    std::atomic<int> references { 1 };
    // Built from the text on first use, or the one that follows the block.
    std::atomic<const Json *> document { nullptr };
    std::size_t textSize = 0;

    char *tail() { return reinterpret_cast<char *>(this + 1); }
    std::string_view text() const { return { reinterpret_cast<const char *>(this + 1), textSize }; }
    bool holdsGivenDocument() const
    {
        return document.load(std::memory_order_acquire) == reinterpret_cast<const Json *>(this + 1);
    }

    static Block *allocate(std::size_t tailSize)
    {
        static_assert(alignof(Json) <= alignof(Block) && sizeof(Block) % alignof(Json) == 0);
        return new (::operator new(sizeof(Block) + tailSize)) Block;
    }

    static Block *withText(std::string_view text)
    {
        Block *block = allocate(text.size());
        block->textSize = text.size();
        std::memcpy(block->tail(), text.data(), text.size());
        return block;
    }

    static Block *withDocument(Json &&document)
    {
        Block *block = allocate(sizeof(Json));
        block->document.store(new (block->tail()) Json(std::move(document)), std::memory_order_release);
        return block;
    }

    static void destroy(Block *block) noexcept
    {
        if (block->holdsGivenDocument())
            block->document.load(std::memory_order_relaxed)->~Json();
        else
            delete block->document.load(std::memory_order_acquire);
        block->~Block();
        ::operator delete(block);
    }
};

namespace {

const Json &emptyObject()
{
    static const Json empty = Json::object();
    return empty;
}

} // namespace

RawParams RawParams::fromCompactJson(std::string_view compactJson)
{
    return RawParams(Block::withText(compactJson));
}

RawParams RawParams::fromDocument(Json document)
{
    return RawParams(Block::withDocument(std::move(document)));
}

RawParams::RawParams(const RawParams &other) noexcept : block_(other.block_)
{
    if (block_)
        block_->references.fetch_add(1, std::memory_order_relaxed);
}

RawParams::RawParams(RawParams &&other) noexcept : block_(std::exchange(other.block_, nullptr)) { }

RawParams &RawParams::operator=(const RawParams &other) noexcept
{
    RawParams copy(other);
    std::swap(block_, copy.block_);
    return *this;
}

RawParams &RawParams::operator=(RawParams &&other) noexcept
{
    if (this != &other) {
        release();
        block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
}

RawParams::~RawParams()
{
    release();
}

void RawParams::release() noexcept
{
    if (block_ && block_->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        Block::destroy(block_);
    block_ = nullptr;
}

const Json &RawParams::document() const
{
    if (!block_)
        return emptyObject();
    if (const Json *built = block_->document.load(std::memory_order_acquire))
        return *built;
    const std::string_view text = block_->text();
    auto parsed = std::make_unique<const Json>(Json::parse(text.begin(), text.end()));
    // Another thread may have built it meanwhile; the first one stays.
    const Json *expected = nullptr;
    if (block_->document.compare_exchange_strong(
            expected, parsed.get(), std::memory_order_acq_rel, std::memory_order_acquire))
        return *parsed.release();
    return *expected;
}

std::string_view RawParams::compactJson() const noexcept
{
    return block_ ? block_->text() : std::string_view("{}");
}

bool RawParams::operator==(const RawParams &other) const
{
    if (block_ == other.block_)
        return true;
    const std::string_view text = compactJson();
    if (!text.empty() && text == other.compactJson())
        return true;
    return document() == other.document();
}
