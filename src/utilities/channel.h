#pragma once
// An unbounded channel between threads. Senders are copyable and counted:
// when the last one goes away the receiver learns it, so a worker that ends
// without a word is told apart from one that is still busy. Sends whose
// receiver is gone are dropped.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vindara {

enum class ReceiveStatus { Value, TimedOut, Disconnected };

namespace channel_detail {

template <typename T>
struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};

}  // namespace channel_detail

template <typename T>
class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(const Sender& other) : Sender(other.state_) {}
    Sender(Sender&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { reset(); }

    // False when the receiver is gone (the value is dropped then).
    bool send(T value) const {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(value));
        }
        state_->ready.notify_all();
        return true;
    }
    void reset() {
        if (auto state = std::exchange(state_, nullptr)) {
            {
                std::lock_guard lock(state->mutex);
                --state->senders;
            }
            state->ready.notify_all();
        }
    }
    explicit operator bool() const { return state_ != nullptr; }

  private:
    std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
class Receiver {
  public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::exchange(other.state_, nullptr);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { reset(); }

    // Waits until a value arrives, every sender is gone (queued values are
    // still handed out first) or the deadline passes.
    template <typename Clock, typename Duration>
    ReceiveStatus receive_until(std::optional<T>& out,
                                std::chrono::time_point<Clock, Duration> deadline) {
        out.reset();
        if (!state_) return ReceiveStatus::Disconnected;
        std::unique_lock lock(state_->mutex);
        const bool woke = state_->ready.wait_until(
            lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (!state_->queue.empty()) {
            out.emplace(std::move(state_->queue.front()));
            state_->queue.pop_front();
            return ReceiveStatus::Value;
        }
        return woke ? ReceiveStatus::Disconnected : ReceiveStatus::TimedOut;
    }
    template <typename Rep, typename Period>
    ReceiveStatus receive_for(std::optional<T>& out, std::chrono::duration<Rep, Period> timeout) {
        return receive_until(out, std::chrono::steady_clock::now() + timeout);
    }
    // The oldest waiting value, without blocking.
    std::optional<T> try_receive() {
        if (!state_) return std::nullopt;
        std::lock_guard lock(state_->mutex);
        return pop_locked();
    }
    // Every waiting value, oldest first, without blocking.
    std::vector<T> drain() {
        std::vector<T> values;
        if (!state_) return values;
        std::lock_guard lock(state_->mutex);
        while (auto value = pop_locked()) values.push_back(std::move(*value));
        return values;
    }
    void reset() {
        if (auto state = std::exchange(state_, nullptr)) {
            std::lock_guard lock(state->mutex);
            state->receiver_alive = false;
            state->queue.clear();
        }
    }
    explicit operator bool() const { return state_ != nullptr; }

  private:
    std::optional<T> pop_locked() {
        if (state_->queue.empty()) return std::nullopt;
        std::optional<T> value(std::move(state_->queue.front()));
        state_->queue.pop_front();
        return value;
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<channel_detail::State<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace vindara
