#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// Holds an immutable snapshot that is only ever replaced whole. Every
// replacement reaches every listener together with the snapshot it replaced,
// also when the two are equal.
template <typename State>
class StateHolder {
public:
    using Listener = std::function<void(const State &previous, const State &current)>;

    // Ends the subscription it stands for when destroyed.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription &&) noexcept = default;
        Subscription &operator=(Subscription &&) noexcept = default;
        ~Subscription() { reset(); }
        void reset()
        {
            if (auto listeners = listeners_.lock())
                listeners->erase(key_);
            listeners_.reset();
        }

    private:
        friend class StateHolder;
        Subscription(std::weak_ptr<std::map<int, Listener>> listeners, int key)
            : listeners_(std::move(listeners)), key_(key) {}
        std::weak_ptr<std::map<int, Listener>> listeners_;
        int key_ = 0;
    };

    explicit StateHolder(State initial = State{}) : state_(std::move(initial)) {}
    StateHolder(const StateHolder &) = delete;
    StateHolder &operator=(const StateHolder &) = delete;

    const State &state() const { return state_; }

    [[nodiscard]] Subscription subscribe(Listener listener)
    {
        const int key = nextKey_++;
        listeners_->emplace(key, std::move(listener));
        return Subscription(listeners_, key);
    }

protected:
    void setState(State next)
    {
        State previous = std::exchange(state_, std::move(next));
        // A listener may unsubscribe itself or others while being told:
        // walk over a copy of the keys and skip the ones that went away.
        std::vector<int> keys;
        keys.reserve(listeners_->size());
        for (const auto &entry : *listeners_)
            keys.push_back(entry.first);
        for (int key : keys) {
            auto it = listeners_->find(key);
            if (it == listeners_->end())
                continue;
            Listener listener = it->second;
            listener(previous, state_);
        }
    }

private:
    State state_;
    std::shared_ptr<std::map<int, Listener>> listeners_ = std::make_shared<std::map<int, Listener>>();
    int nextKey_ = 0;
};
