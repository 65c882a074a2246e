/*
 * Exercises the channel that carries values from any number of senders to one receiver, and the
 * two variants built for it. The tests get a pair from make_channel, copy, move or destroy its
 * ends to change what is attached, and read back through the receiver. They pin the order of
 * messages, what a send does without a receiver, when waiting ends and how often the wake callback
 * runs. The last two tests cover BackendEvent's move-only content and the type positions in both
 * variants.
 */
#include "messages/channel.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "worker/handles.hpp"

namespace brenmoor {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Tagged {
    int sender = 0;
    int seq = 0;
};

TEST(Channel, ConcurrentSendersLoseNothingAndKeepEachSendersOrder) {
    constexpr int kSenders = 4;
    constexpr int kPerSender = 5000;
    auto [tx, rx] = make_channel<Tagged>();

    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s) {
        // The copy gives each thread its own sender. The lambda is not mutable, so send must stay
        // callable on a const Sender.
        threads.emplace_back([sender = tx, s] {
            for (int i = 0; i < kPerSender; ++i) sender.send({s, i});
        });
    }
    // Take messages while the senders are still running, as the interface does every frame.
    std::vector<Tagged> received;
    while (received.size() < static_cast<std::size_t>(kSenders * kPerSender)) {
        for (auto& m : rx.drain()) received.push_back(m);
        std::this_thread::yield();
    }
    for (auto& t : threads) t.join();

    std::vector<int> next(kSenders, 0);
    for (const auto& m : received) {
        // next[s] is the seq due from sender s. Messages of different senders may interleave
        // freely, but a lost, repeated or swapped one breaks the match: after seq 0 and 1 from
        // sender 2, its next message must carry seq 2.
        ASSERT_EQ(m.seq, next[m.sender]) << "sender " << m.sender;
        ++next[m.sender];
    }
    EXPECT_THAT(next, ElementsAre(kPerSender, kPerSender, kPerSender, kPerSender));
    EXPECT_THAT(rx.drain(), IsEmpty());
}

TEST(Channel, DrainOnEmptyReturnsNothingAndTryRecvGivesNone) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_THAT(rx.drain(), IsEmpty());
    EXPECT_FALSE(rx.try_recv().has_value());
    tx.send(7);
    tx.send(8);
    EXPECT_EQ(rx.try_recv(), 7);
    EXPECT_THAT(rx.drain(), ElementsAre(8));
    EXPECT_THAT(rx.drain(), IsEmpty());
}

TEST(Channel, SendingAfterTheReceiverIsGoneDropsSilently) {
    auto [tx, rx] = make_channel<std::shared_ptr<int>>();
    auto payload = std::make_shared<int>(1);
    tx.send(payload);  // queued, then released with the receiver
    { auto gone = std::move(rx); }
    // Only the local pointer is left: destroying the receiver released the queued copy although tx
    // is still attached.
    EXPECT_EQ(payload.use_count(), 1);
    tx.send(payload);
    Sender<std::shared_ptr<int>> copy = tx;
    copy.send(payload);
    EXPECT_EQ(payload.use_count(), 1);
}

TEST(Channel, RecvEndsWhenEverySenderIsGoneAfterTheQueueIsEmptied) {
    auto [tx, rx] = make_channel<std::string>();
    Sender<std::string> second = tx;
    // Both senders move into the closure, so the test body keeps none attached. With one left
    // here, the last recv would wait forever instead of returning empty.
    std::thread producer([a = std::move(tx), b = std::move(second)]() mutable {
        a.send("one");
        b.send("two");
    });  // both senders die when the thread's closure is destroyed
    EXPECT_EQ(rx.recv(), "one");
    EXPECT_EQ(rx.recv(), "two");
    producer.join();
    EXPECT_FALSE(rx.recv().has_value());
    EXPECT_TRUE(rx.senders_gone());
}

TEST(Channel, RecvTimeoutGivesNoneWhileSendersLiveAndTheQueueIsEmpty) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_FALSE(rx.recv_timeout(std::chrono::milliseconds(5)).has_value());
    // An empty result alone does not tell a timeout from a channel without senders; senders_gone
    // does.
    EXPECT_FALSE(rx.senders_gone());
    tx.send(3);
    EXPECT_EQ(rx.recv_timeout(std::chrono::milliseconds(5)), 3);
}

// Attached senders, step by step: tx and a make 2, b = a makes 3, detaching a leaves 2, moving b
// into c keeps 2, and tx = c gives up one and adds one. Dropping c then leaves 1, and dropping tx
// leaves 0.
TEST(Channel, SenderCopiesAndMovesKeepTheCountRight) {
    auto [tx, rx] = make_channel<int>();
    Sender<int> a = tx;
    Sender<int> b;
    b = a;         // copy-assign into an unattached sender
    a = Sender<int>();  // move-assign detaches a
    Sender<int> c = std::move(b);
    tx = c;        // copy-assign over an attached sender
    EXPECT_FALSE(rx.senders_gone());
    c.send(1);
    { auto drop_c = std::move(c); }
    EXPECT_FALSE(rx.senders_gone());
    { auto drop_tx = std::move(tx); }
    EXPECT_TRUE(rx.senders_gone());
    // A queued message outlives its senders and can still be taken.
    EXPECT_THAT(rx.drain(), ElementsAre(1));
}

TEST(Channel, UnattachedEndsAreHarmless) {
    Sender<int> nowhere;
    nowhere.send(1);
    Receiver<int> nothing;
    EXPECT_THAT(nothing.drain(), IsEmpty());
    EXPECT_FALSE(nothing.recv().has_value());
    EXPECT_TRUE(nothing.senders_gone());
}

TEST(Channel, WakeIsCalledAfterEachSendFromAnyThreadUntilCleared) {
    auto [tx, rx] = make_channel<int>();
    std::atomic<int> wakes{0};
    std::vector<int> seen_by_wake;
    // The wake-up runs outside the channel's lock, once the message is there to be taken: it
    // can drain the queue itself (inside the lock this would deadlock).
    rx.set_wake([&, &receiver = rx] {
        // Draining inside the wake re-arms it, so the second send wakes again; with message 1 left
        // in the queue the count would stay at 1.
        for (int m : receiver.drain()) seen_by_wake.push_back(m);
        ++wakes;
    });
    tx.send(1);
    std::thread other([sender = tx] { sender.send(2); });
    // The join orders the other thread's write to the plain vector before the reads below.
    other.join();
    EXPECT_EQ(wakes.load(), 2);
    EXPECT_THAT(seen_by_wake, ElementsAre(1, 2));

    rx.set_wake(nullptr);
    tx.send(3);
    EXPECT_EQ(wakes.load(), 2);
    EXPECT_THAT(rx.drain(), ElementsAre(3));
}

TEST(Channel, ABurstOfSendsWakesOnceUntilTheReceiverTakesTheQueue) {
    auto [tx, rx] = make_channel<int>();
    std::atomic<int> wakes{0};
    rx.set_wake([&] { ++wakes; });
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([sender = tx, t] {
            for (int i = 0; i < 1000; ++i) sender.send(t * 1000 + i);
        });
    }
    for (auto& thread : senders) thread.join();
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_EQ(rx.drain().size(), 4000u);

    tx.send(1);
    tx.send(2);
    EXPECT_EQ(wakes.load(), 2) << "taking the queue re-arms the wake";
    // Taking 1 leaves 2 in the queue, so the wake is not re-armed. Once 2 and 3 are taken as well
    // the queue is empty, and message 4 brings the third wake.
    EXPECT_EQ(rx.try_recv(), 1);
    tx.send(3);
    EXPECT_EQ(wakes.load(), 2) << "a message still waits: no new wake";
    EXPECT_EQ(rx.try_recv(), 2);
    EXPECT_EQ(rx.try_recv(), 3);
    tx.send(4);
    EXPECT_EQ(wakes.load(), 3);
}

TEST(Channel, NoWakeOnceTheReceiverIsGone) {
    auto [tx, rx] = make_channel<int>();
    int wakes = 0;
    rx.set_wake([&] { ++wakes; });
    { Receiver<int> gone = std::move(rx); }
    tx.send(1);
    EXPECT_EQ(wakes, 0);
}

TEST(BackendChannels, EventsMoveThroughWithTheirOwnedGame) {
    auto [tx, rx] = make_channel<BackendEvent>();
    static_assert(!std::is_copy_constructible_v<BackendEvent>, "the game's process record has one owner");
    RunningGame game;
    game.slug = "alpha";
    tx.send(event::Busy{true});
    tx.send(event::GameStarted{std::move(game)});
    tx.send(event::Status{"Playtest started: Alpha"});

    // The variant cannot be copied, so drain has to hand the events over by moving them.
    auto events = rx.drain();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(std::get<event::Busy>(events[0]), event::Busy{true});
    EXPECT_EQ(std::get<event::GameStarted>(events[1]).game.slug, "alpha");
    EXPECT_EQ(std::get<event::Status>(events[2]).text, "Playtest started: Alpha");
}

// An index is the type's place in the variant's list, so a type inserted earlier shifts those
// after it: one put just before SelfUpdate would turn its 14 into 15. Types added at the end leave
// these checks intact.
TEST(BackendChannels, VariantOrderIsFixed) {
    EXPECT_EQ(BackendCommand(command::Sync{}).index(), 0u);
    EXPECT_EQ(BackendCommand(command::SavePlaytest{}).index(), 2u);
    EXPECT_EQ(BackendCommand(command::FetchFiles{}).index(), 7u);
    EXPECT_EQ(BackendCommand(command::SelfUpdate{}).index(), 14u);
    EXPECT_EQ(BackendEvent(event::Server{}).index(), 0u);
    EXPECT_EQ(BackendEvent(event::UpdateRequired{}).index(), 6u);
    EXPECT_EQ(BackendEvent(event::Status{}).index(), 12u);
    EXPECT_EQ(BackendEvent(event::Files{}).index(), 17u);
    EXPECT_EQ(BackendEvent(event::GameStarted{}).index(), 21u);
}

}  // namespace
}  // namespace brenmoor
