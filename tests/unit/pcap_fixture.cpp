/*
 * Reads the whole file into memory and cuts the first record out of it, after the magic has
 * settled the byte order. Failed checks are recorded as gtest failures.
 */
#include "pcap_fixture.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "kr_bytes.h"

namespace dp_test {

std::vector<uint8_t> pcap_first_frame(const std::string &path, bool whole)
{
    std::vector<uint8_t> file;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        uint8_t chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) file.insert(file.end(), chunk, chunk + n);
        fclose(f);
    }
    EXPECT_GE(file.size(), 40u) << path;
    // An EXPECT does not stop the function, so this return keeps the reads below inside the
    // buffer.
    if (file.size() < 40) return {};
    // The global header's magic says the byte order of every field after it.
    bool le = kr_get_le32(file.data()) == 0xa1b2c3d4;
    bool be = kr_get_be32(file.data()) == 0xa1b2c3d4;
    EXPECT_TRUE(le || be) << path;
    auto u32 = [&](size_t off) { return le ? kr_get_le32(&file[off]) : kr_get_be32(&file[off]); };
    EXPECT_EQ(u32(20), 1u) << "link type Ethernet";
    // The record header follows the 24-byte global header, so the frame starts at 24 + 16 = 40.
    uint32_t incl = u32(24 + 8);
    if (whole) {
        uint32_t orig = u32(24 + 12);
        EXPECT_EQ(incl, orig) << path;
    }
    if (24 + 16 + (size_t)incl > file.size()) {
        ADD_FAILURE() << "truncated record in " << path;
        return {};
    }
    return std::vector<uint8_t>(file.begin() + 40, file.begin() + 40 + incl);
}

}  // namespace dp_test
