// An unbounded first-in-first-out queue with any number of senders and one receiver.
//
// Sending never blocks and never fails visibly: once the receiver is gone, messages are
// dropped. The receiver can take everything queued at once (`drain`, never blocks), poll one
// message, or wait for one; waiting ends early when every sender is gone. A receiver that
// does not wait (the interface, which drains once per frame) can ask to be woken on each send.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace brenmoor {

namespace channel_detail {

template <class T>
struct Shared {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
    std::shared_ptr<const std::function<void()>> wake;  // called outside the lock
    // A wake was called and the receiver has not taken the queue since: a burst of sends (a sync
    // of 100,000 files, a game printing fast) wakes the receiver once, not once per message.
    bool wake_pending = false;
};

}  // namespace channel_detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
public:
    // A sender that belongs to no channel: everything sent is dropped.
    Sender() = default;

    Sender(const Sender& other) : shared_(other.shared_) { attach(); }
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            Sender copy(other);
            swap(copy);
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            detach();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ~Sender() { detach(); }

    void send(T message) const {
        if (!shared_) return;
        std::shared_ptr<const std::function<void()>> wake;
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->receiver_alive) return;
            shared_->queue.push_back(std::move(message));
            if (!shared_->wake_pending) {
                wake = shared_->wake;
                shared_->wake_pending = wake != nullptr;
            }
        }
        shared_->arrived.notify_one();
        if (wake) (*wake)();
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();

    explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {
        attach();
    }

    void attach() {
        if (!shared_) return;
        std::lock_guard lock(shared_->mutex);
        ++shared_->senders;
    }

    void detach() {
        if (!shared_) return;
        bool last = false;
        {
            std::lock_guard lock(shared_->mutex);
            last = --shared_->senders == 0;
        }
        if (last) shared_->arrived.notify_all();
        shared_.reset();
    }

    void swap(Sender& other) noexcept { shared_.swap(other.shared_); }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
public:
    // A receiver that belongs to no channel: always empty and disconnected.
    Receiver() = default;

    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept : shared_(std::move(other.shared_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // Everything queued so far, oldest first. Never blocks.
    std::vector<T> drain() {
        std::vector<T> out;
        if (!shared_) return out;
        std::lock_guard lock(shared_->mutex);
        out.reserve(shared_->queue.size());
        for (auto& message : shared_->queue) out.push_back(std::move(message));
        shared_->queue.clear();
        shared_->wake_pending = false;
        return out;
    }

    // The oldest queued message, if any. Never blocks.
    std::optional<T> try_recv() {
        if (!shared_) return std::nullopt;
        std::lock_guard lock(shared_->mutex);
        return pop_locked();
    }

    // Waits for a message; none once the queue is empty and every sender is gone.
    std::optional<T> recv() {
        if (!shared_) return std::nullopt;
        std::unique_lock lock(shared_->mutex);
        shared_->arrived.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
        return pop_locked();
    }

    // Like recv, but gives up after the timeout.
    template <class Rep, class Period>
    std::optional<T> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        if (!shared_) return std::nullopt;
        std::unique_lock lock(shared_->mutex);
        shared_->arrived.wait_for(lock, timeout,
                                  [&] { return !shared_->queue.empty() || shared_->senders == 0; });
        return pop_locked();
    }

    // Calls `wake` on the sending thread after a message is sent from now on (none: stop), once
    // until the receiver next takes what is queued. It must be safe to call from any thread; a
    // send that is under way may still call the old one.
    void set_wake(std::function<void()> wake) {
        if (!shared_) return;
        auto callback = wake ? std::make_shared<const std::function<void()>>(std::move(wake)) : nullptr;
        std::lock_guard lock(shared_->mutex);
        shared_->wake = std::move(callback);
    }

    // True when every sender is gone (queued messages may still wait to be taken).
    bool senders_gone() const {
        if (!shared_) return true;
        std::lock_guard lock(shared_->mutex);
        return shared_->senders == 0;
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();

    explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}

    std::optional<T> pop_locked() {
        if (shared_->queue.empty()) return std::nullopt;
        std::optional<T> out(std::move(shared_->queue.front()));
        shared_->queue.pop_front();
        if (shared_->queue.empty()) shared_->wake_pending = false;
        return out;
    }

    void close() {
        if (!shared_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->receiver_alive = false;
            dropped.swap(shared_->queue);
        }
        shared_.reset();
        // `dropped` is destroyed here, outside the lock.
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto shared = std::make_shared<channel_detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace brenmoor
