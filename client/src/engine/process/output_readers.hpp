// What the two output reader threads of a game share with the record that owns them: the sink,
// the count of readers still reading, and the request to stop. Used by the platform sources.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <thread>

#include "process/game_process.hpp"

namespace brenmoor {

struct OutputReaders {
    ConsoleSink sink;
    std::mutex mutex;
    std::condition_variable ended;
    int reading = 0;  // readers that have not reached the end of their pipe; guarded by mutex
    std::thread out;
    std::thread err;
};

// Passes bytes as read to the sink, as valid UTF-8.
void deliver_output(const OutputReaders& readers, std::string_view bytes);

// Called by each reader as its last step.
void mark_reader_done(OutputReaders& readers);

bool wait_readers_done(OutputReaders& readers, std::chrono::milliseconds timeout);

// Joins whichever reader threads were started.
void join_readers(OutputReaders& readers);

// The most a reader still reads after it was asked to stop: what a full pipe holds.
inline constexpr std::size_t kOutputDrainLimit = 64 * 1024;
inline constexpr std::size_t kOutputChunk = 4096;

}  // namespace brenmoor
