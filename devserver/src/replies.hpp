// The replies the handlers build (plain text, JSON, no content, an HTML page) and a request
// path split into its segments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server.hpp"

namespace brenmoor::devserver {

TextReply text(unsigned status, std::string body);
TextReply json_reply(unsigned status, std::string body);
TextReply no_content();
// A small page for the browser, with the title as its heading; `content` is HTML already.
TextReply html_page(unsigned status, const std::string& title, const std::string& content);

// "a/b/c" -> {"a", "b", "c"}; views into `path`.
std::vector<std::string_view> split_path(std::string_view path);

}  // namespace brenmoor::devserver
