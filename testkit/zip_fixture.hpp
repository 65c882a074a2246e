// Stored (uncompressed) zip archives built in memory, for tests of how archives are chunked and
// updated: every member's local header, its bytes, then the central directory and its end
// record. The CRCs are left 0: nothing here reads the members back.
//
//   harness::ZipMember member{"data/a.bin", bytes};
//   const std::string archive = harness::zip_archive(members, /*stamp=*/0x5a21);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brenmoor::harness {

struct ZipMember {
    std::string name;
    std::string bytes;
};

inline void put_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// `stamp` is every member's modification time and date (a repack with a new time changes it in
// every header).
inline std::string zip_archive(const std::vector<ZipMember>& members, std::uint32_t stamp) {
    std::string out;
    std::string directory;
    for (const ZipMember& member : members) {
        const std::uint64_t at = out.size();
        const auto header = [&](std::string& to, bool central) {
            to += central ? std::string("PK\x01\x02", 4) : std::string("PK\x03\x04", 4);
            if (central) put_le(to, 20, 2);  // made by
            put_le(to, 20, 2);               // version needed
            put_le(to, 0, 2);                // flags
            put_le(to, 0, 2);                // stored
            put_le(to, stamp, 4);            // time and date
            put_le(to, 0, 4);                // CRC
            put_le(to, member.bytes.size(), 4);
            put_le(to, member.bytes.size(), 4);
            put_le(to, member.name.size(), 2);
            put_le(to, 0, 2);  // extra field
            if (central) {
                put_le(to, 0, 2);  // comment
                put_le(to, 0, 2);  // disk
                put_le(to, 0, 2);  // internal attributes
                put_le(to, 0, 4);  // external attributes
                put_le(to, at, 4);
            }
            to += member.name;
        };
        header(out, false);
        out += member.bytes;
        header(directory, true);
    }
    const std::uint64_t directory_at = out.size();
    out += directory;
    out += std::string("PK\x05\x06", 4);
    put_le(out, 0, 4);
    put_le(out, members.size(), 2);
    put_le(out, members.size(), 2);
    put_le(out, directory.size(), 4);
    put_le(out, directory_at, 4);
    put_le(out, 0, 2);
    return out;
}

}  // namespace brenmoor::harness
