// The content store (--content-store DIR --content-url URL): every built file published once under
// its digest, DIR/{b3[0..2]}/{b3}, with its chunk index beside it as {b3}.ptci, for any static web
// server or cache to hand out. The manifest reply names URL in "X-Content-Base".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "builder.hpp"
#include "lib/error.hpp"
#include "lib/server_paths.hpp"

namespace brenmoor::devserver {

using server_paths::content_object_name;
using server_paths::kChunkIndexSuffix;

// The store's object that `name` ("{b3[0..2]}/{b3}" or "{b3[0..2]}/{b3}.ptci", lower-case hex)
// names, when the name is one and the store holds it.
std::optional<std::filesystem::path> content_object(const std::filesystem::path& store, std::string_view name);

// Publishes what `build` serves that the store does not hold yet. An object, once written, never
// changes: a name that exists is left alone, and a file is written to a temporary name, hashed
// as it is copied and renamed into place only when its bytes are the ones its name promises (a
// source changed since the build is refused, not published). Returns how many objects it wrote.
Result<std::size_t> publish_build(const std::filesystem::path& store, const PlaytestBuild& build);

}  // namespace brenmoor::devserver
