// brenmoor-nginx: nginx as a content host or an office cache for the scripts (the Windows stage,
// the delivery benchmark), on a port taken race-free, with the same configuration as the tests'.
//
//   brenmoor-nginx DIR --static ROOT          serves ROOT as static files
//   brenmoor-nginx DIR --office-cache [SLICE] caches the upstream URL read from standard input,
//                                             in slices of SLICE (nginx's size syntax, default 1m)
//   brenmoor-nginx DIR --pass-through         proxies to it, caching nothing
//
// The first line on standard output is "listening on {url}", printed before an upstream is read,
// so that a dev server can be told the URL first; nginx then runs in this process's place (its
// access log DIR/access.log, one line per request as harness::access_log describes).
#include <cstdio>
#include <iostream>
#include <string>

#include "nginx.hpp"

int main(int argc, char** argv) {
    using namespace brenmoor::harness;
    const std::string usage =
        "usage: brenmoor-nginx DIR (--static ROOT | --office-cache [SLICE] | --pass-through)\n";
    if (argc < 3) {
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    const std::string mode = argv[2];
    const bool known = mode == "--static" || mode == "--office-cache" || mode == "--pass-through";
    const bool arity = mode == "--static" ? argc == 4 : mode == "--office-cache" ? argc <= 4 : argc == 3;
    if (!known || !arity) {
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    auto port = reserve_port();
    if (!port) {
        std::fprintf(stderr, "brenmoor-nginx: %s\n", port.error().text().c_str());
        return 1;
    }
    std::printf("listening on %s\n", port->url().c_str());
    std::fflush(stdout);
    NginxOptions options{argv[1], {}};
    if (mode == "--static") {
        options.server = static_host(argv[3]);
    } else {
        std::string upstream;
        if (!std::getline(std::cin, upstream) || upstream.empty()) {
            std::fputs("brenmoor-nginx: no upstream URL on standard input\n", stderr);
            return 1;
        }
        const std::string slice = argc == 4 ? argv[3] : "1m";
        options.server = mode == "--office-cache" ? office_cache(upstream, slice) : pass_through(upstream);
        if (mode == "--office-cache") options.http = cache_zone(options.dir);
    }
    const brenmoor::Status ran = exec_nginx(options, std::move(*port));
    std::fprintf(stderr, "brenmoor-nginx: %s\n", ran.error().text().c_str());
    return 1;
}
