// Compressed copies of a build's files, made once when the build is made: zstd at a high level
// for every file it shrinks by 5 % or more, kept in the build's own folder (and so removed with
// it), served instead of the file to a client that accepts zstd and asks for the whole file.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "builder.hpp"
#include "lib/error.hpp"

namespace brenmoor::devserver {

// Fills build.compressed with copies in {work_dir}/compressed/.
Status precompress_build(PlaytestBuild& build, const std::filesystem::path& work_dir);

// Writes `from` compressed as gzip (level 9) or brotli (quality 9) into `to`: the siblings a
// content store keeps of a file that compression shrinks, for a static host's gzip_static and
// brotli_static.
Status write_gzip(const std::filesystem::path& from, const std::filesystem::path& to);
Status write_brotli(const std::filesystem::path& from, const std::filesystem::path& to);

// `text` compressed with zstd at a fast level: for a reply made per request (a manifest).
std::string zstd_text(std::string_view text);

// Whether an Accept-Encoding value offers zstd: the token, case-insensitive, without "q=0".
bool accepts_zstd(const std::optional<std::string_view>& accept_encoding);

}  // namespace brenmoor::devserver
