/*
 * Turns the argument list into one ServerOptions value, or into the error for the first thing it
 * cannot accept. parse_options walks the arguments once from left to right, leaves HOST:PORT and
 * the numeric limits to two helpers, and checks the rules that span several options only after the
 * loop, so those do not depend on argument order. An option given twice keeps its last value.
 * is_loopback_host shares no state with the parser and judges a host string alone.
 */
#include "options.hpp"

#include <boost/asio/ip/address.hpp>

#include "http_text.hpp"

namespace brenmoor::devserver {

namespace {

// Splits at the last colon, so the colons of an IPv6 host survive: "[::1]:8080" gives "[::1]" and
// 8080, and the brackets then come off. `options` is written only once both parts pass. Whether
// the host is a valid address is not checked here; run_server does that.
Status parse_listen(const std::string& text, ServerOptions& options) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return make_error("--listen expects HOST:PORT, got \"" + text + "\"");
    }
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // Port 0 passes and asks for any free port; the upper bound keeps the cast below lossless.
    const auto port = parse_u64(std::string_view(text).substr(colon + 1));
    if (!port || *port > 65535) return make_error("--listen: invalid port in \"" + text + "\"");
    options.host = host;
    options.port = static_cast<std::uint16_t>(*port);
    return Ok{};
}

// A number option that must be at least 1.
Status parse_positive(const std::string& name, const std::string& text, std::uint64_t& out) {
    const auto value = parse_u64(text);
    if (!value || *value == 0) return make_error(name + " expects a positive number, got \"" + text + "\"");
    out = *value;
    return Ok{};
}

}  // namespace

// Names are not resolved: apart from the exact text "localhost", whatever does not parse as an
// address counts as not loopback.
bool is_loopback_host(const std::string& host) {
    if (host == "localhost") return true;
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(host, error);
    if (error) return false;
    // An IPv4 address written as IPv6 (::ffff:127.0.0.1) is the IPv4 address.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        // The IPv6 test is true for ::1 alone, so a mapped address must be unwrapped first.
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback();
    }
    return address.is_loopback();
}

Result<ServerOptions> parse_options(const std::vector<std::string>& args) {
    ServerOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Advances the loop's own index, so the next round starts after the value. `arg` still
        // refers to the option's name.
        auto value = [&]() -> Result<std::string> {
            if (i + 1 >= args.size()) return make_error(arg + " needs a value");
            return args[++i];
        };
        if (arg == "--faults") {
            options.faults = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            // Returns before the checks after the loop, so help works without --data.
            options.help = true;
            return options;
        }
        std::uint64_t* limit = nullptr;
        if (arg == "--idle-timeout-ms") limit = &options.limits.idle_timeout_ms;
        if (arg == "--request-timeout-ms") limit = &options.limits.request_timeout_ms;
        if (arg == "--write-timeout-ms") limit = &options.limits.write_timeout_ms;
        if (arg == "--max-connections") limit = &options.limits.max_connections;
        // Runs before value(), so an unknown last argument is reported as unknown, not as lacking
        // a value. The final else below relies on this list: only --work gets that far, and a new
        // option needs both an entry here and a branch there.
        if (limit == nullptr && arg != "--data" && arg != "--listen" && arg != "--tls-cert" &&
            arg != "--tls-key" && arg != "--min-client-version" && arg != "--client-download" &&
            arg != "--windows-client-download" && arg != "--work" && arg != "--server-version" &&
            arg != "--content-store" && arg != "--content-url") {
            return make_error("unknown option \"" + arg + "\"");
        }
        Result<std::string> v = value();
        if (!v) return v.error();
        if (limit != nullptr) {
            Status s = parse_positive(arg, *v, *limit);
            if (!s) return s.error();
        } else if (arg == "--data") {
            options.data_dir = *v;
        } else if (arg == "--listen") {
            Status s = parse_listen(*v, options);
            if (!s) return s.error();
        } else if (arg == "--tls-cert") {
            options.tls_cert = *v;
        } else if (arg == "--tls-key") {
            options.tls_key = *v;
        } else if (arg == "--min-client-version") {
            options.min_client_version = *v;
        } else if (arg == "--client-download") {
            options.client_download = *v;
        } else if (arg == "--windows-client-download") {
            options.windows_client_download = *v;
        } else if (arg == "--server-version") {
            options.server_version = *v;
        } else if (arg == "--content-store") {
            options.content_store = *v;
        } else if (arg == "--content-url") {
            options.content_url = *v;
        } else {
            options.work_dir = *v;
        }
    }
    if (options.data_dir.empty()) return make_error("--data DIR is required");
    if (options.server_version.empty()) options.server_version = options.min_client_version;
    // Differs only when exactly one of the two is set; both or neither pass.
    if (options.tls_cert.empty() != options.tls_key.empty()) {
        return make_error("--tls-cert and --tls-key go together");
    }
    if (options.content_store.empty() != options.content_url.empty()) {
        return make_error("--content-store and --content-url go together");
    }
    if (!options.content_url.empty()) {
        const std::string& url = options.content_url;
        if (!url.starts_with("http://") && !url.starts_with("https://")) {
            return make_error("--content-url: expected an http:// or https:// URL");
        }
        if (!url.ends_with("/")) options.content_url += '/';
    }
    return options;
}

}  // namespace brenmoor::devserver
