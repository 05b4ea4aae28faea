#pragma once
// An unbounded first-in first-out channel between threads. Each end is
// move-only; when every sender is gone the receiver sees the channel closed,
// and when the receiver is gone a send fails instead of piling up messages
// nobody will read.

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

namespace channel_detail {

template <typename T>
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};

}  // namespace channel_detail

template <typename T>
class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared)
        : shared_(std::move(shared)) {
        std::lock_guard lock(shared_->mutex);
        ++shared_->senders;
    }
    Sender(const Sender& other) : Sender(other.shared_) {}
    Sender& operator=(const Sender&) = delete;
    Sender(Sender&& other) noexcept : shared_(std::exchange(other.shared_, nullptr)) {}
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            reset();
            shared_ = std::exchange(other.shared_, nullptr);
        }
        return *this;
    }
    ~Sender() { reset(); }

    // False when the receiver is gone (or this sender was dropped).
    bool send(T value) {
        if (!shared_) return false;
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->receiver_alive) return false;
            shared_->queue.push_back(std::move(value));
        }
        shared_->changed.notify_all();
        return true;
    }

    void reset() {
        if (!shared_) return;
        {
            std::lock_guard lock(shared_->mutex);
            --shared_->senders;
        }
        shared_->changed.notify_all();
        shared_.reset();
    }

  private:
    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
class Receiver {
  public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared)
        : shared_(std::move(shared)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept : shared_(std::exchange(other.shared_, nullptr)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            reset();
            shared_ = std::exchange(other.shared_, nullptr);
        }
        return *this;
    }
    ~Receiver() { reset(); }

    // The oldest waiting message, without blocking.
    std::optional<T> try_receive() {
        if (!shared_) return std::nullopt;
        std::lock_guard lock(shared_->mutex);
        return pop_locked();
    }

    // Every waiting message, oldest first, without blocking.
    std::vector<T> drain() {
        std::vector<T> messages;
        if (!shared_) return messages;
        std::lock_guard lock(shared_->mutex);
        while (auto message = pop_locked()) messages.push_back(std::move(*message));
        return messages;
    }

    // Waits for a message until the deadline; none when the deadline passes
    // or every sender is gone with nothing left to read.
    std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline) {
        if (!shared_) return std::nullopt;
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait_until(
            lock, deadline, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
        return pop_locked();
    }

    // True when every sender is gone and nothing is left to read.
    bool closed() const {
        if (!shared_) return true;
        std::lock_guard lock(shared_->mutex);
        return shared_->senders == 0 && shared_->queue.empty();
    }

    void reset() {
        if (!shared_) return;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->receiver_alive = false;
            shared_->queue.clear();
        }
        shared_.reset();
    }

  private:
    std::optional<T> pop_locked() {
        if (shared_->queue.empty()) return std::nullopt;
        T value = std::move(shared_->queue.front());
        shared_->queue.pop_front();
        return value;
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto shared = std::make_shared<channel_detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace vindara
