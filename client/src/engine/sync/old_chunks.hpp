// Where the chunks a new index names lie in the old version of a file: the old file cut the
// index's way, its stretches on threads of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>

#include "lib/chunk_index.hpp"
#include "sync/delta_plan.hpp"
#include "sync/local_files.hpp"

namespace brenmoor {

// How many threads cut an old file of `size` bytes: one for each 16 MiB, up to the cores (at
// most 16).
std::size_t old_chunk_threads(std::uint64_t size);

// Where the chunks that `index` names lie in the first `size` bytes of an open file (none when it
// cannot be read or on a stop). With more than one thread, each cuts a stretch of the file as if
// a chunk began there; the cutting before it then goes on past the join until it cuts where the
// stretch's own cutting did (from such a cut on the two cut alike), so every chunk one pass from
// the start would cut is looked at. A chunk a stretch cut before the two met is real bytes of
// the file as well, and is kept.
std::optional<OldChunks> find_old_chunks(const NewFile& file, std::uint64_t size, const ChunkIndex& index,
                                         std::stop_token stop, std::size_t threads);

}  // namespace brenmoor
