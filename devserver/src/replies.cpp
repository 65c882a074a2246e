// The replies the handlers build.
#include "replies.hpp"

#include <utility>

#include "http_text.hpp"

namespace brenmoor::devserver {

namespace {

constexpr const char* kJsonType = "application/json";
constexpr const char* kHtmlType = "text/html; charset=utf-8";

}  // namespace

TextReply text(unsigned status, std::string body) {
    TextReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

TextReply json_reply(unsigned status, std::string body) {
    TextReply r;
    r.status = status;
    r.content_type = kJsonType;
    r.body = std::move(body);
    return r;
}

TextReply no_content() { return text(204, ""); }

TextReply html_page(unsigned status, const std::string& title, const std::string& content) {
    TextReply r;
    r.status = status;
    r.content_type = kHtmlType;
    // The policy blocks scripts, images and everything else the page might load; only its inline
    // style block gets through, and forms may post only to this server's own origin. A page that
    // needs more must have the policy widened here.
    r.headers = {{"cache-control", "no-store"},
                 {"content-security-policy",
                  "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'"}};
    // The title is escaped in both places it appears, but `content` goes in as it is, so callers
    // must escape any plain text they put into it.
    r.body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
             "</title><style>body{font-family:sans-serif;margin:3em;max-width:40em}"
             "label{display:block;margin:.4em 0}button{margin-right:1em}</style></head><body>\n"
             "<h1>" + html_escape(title) + "</h1>\n" + content + "</body></html>\n";
    return r;
}

// Empty segments are kept, except after a trailing slash: "/a//b" gives "", "a", "", "b", while
// "a/" gives just "a" and an empty path gives no parts.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path = path.substr(slash + 1);
    }
    return parts;
}

TextReply canned_text_reply(const CannedReply& reply) {
    TextReply text;
    text.status = reply.status;
    text.content_type.clear();
    text.headers = reply.headers;
    text.body = reply.body;
    return text;
}

}  // namespace brenmoor::devserver
