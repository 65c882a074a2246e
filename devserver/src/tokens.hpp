// Session tokens and poll keys: random, stored only as digests, compared in constant time.
#pragma once

#include <string>
#include <string_view>

namespace brenmoor::devserver {

// 32 random bytes from the OpenSSL generator as 64 lower-case hex digits.
std::string random_token();

// SHA-256 of the text as 64 lower-case hex digits.
std::string sha256_hex(std::string_view text);

// Equal length and equal bytes; the time taken depends only on the lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace brenmoor::devserver
