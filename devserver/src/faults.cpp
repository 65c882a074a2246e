/*
 * Stores and looks up the faults that the control channel arms and the request threads ask for.
 * Each function first tests enabled, then locks the mutex. Lookups hand out copies, so a caller
 * can act on a fault after the lock is released, even if it is replaced or cleared meanwhile.
 */
#include "faults.hpp"

namespace brenmoor::devserver {

void record_request(Faults& faults, LoggedRequest request) {
    if (!faults.enabled) return;
    std::lock_guard lock(faults.mutex);
    faults.log.push_back(std::move(request));
}

std::optional<FileFault> file_fault(Faults& faults, const std::string& path) {
    if (!faults.enabled) return std::nullopt;
    std::lock_guard lock(faults.mutex);
    const auto it = faults.files.find(path);
    if (it == faults.files.end()) return std::nullopt;
    return it->second;
}

std::optional<CannedReply> fixed_reply(Faults& faults, const std::string& method,
                                       const std::string& path) {
    if (!faults.enabled) return std::nullopt;
    std::lock_guard lock(faults.mutex);
    const auto it = faults.replies.find(path);
    if (it == faults.replies.end()) return std::nullopt;
    // An empty method matches any; the comparison is case-sensitive.
    if (!it->second.method.empty() && it->second.method != method) return std::nullopt;
    return it->second;
}

std::optional<std::string> chunk_lie(Faults& faults, const std::string& blake3) {
    if (!faults.enabled) return std::nullopt;
    std::lock_guard lock(faults.mutex);
    const auto it = faults.chunk_lies.find(blake3);
    if (it == faults.chunk_lies.end()) return std::nullopt;
    return it->second;
}

std::optional<CannedReply> take_handshake_fault(Faults& faults) {
    if (!faults.enabled) return std::nullopt;
    std::lock_guard lock(faults.mutex);
    std::optional<CannedReply> out = std::move(faults.next_handshake);
    // Moving from an optional leaves it holding a moved-from value, so without this reset the next
    // handshake would get an emptied reply.
    faults.next_handshake.reset();
    return out;
}

}  // namespace brenmoor::devserver
