// The capture tests' shared helpers.
#include "capture_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "krpktcapture.h"
#include "krpktlog.h"
#include "unit/frame_in/frame_env.h"

#ifndef KR_CAPTURE_FIXTURE_DIR
#error "KR_CAPTURE_FIXTURE_DIR must name tests/fixtures/capture"
#endif

namespace capture_test {

// Test helpers that read pcap files into records, build packet contexts from raw frames, pack the
// little-endian records the capture operations take, and decode what the packet log gives back.
// Frames start in the fixture file, pass through frame_ctx into the data path, and come back out
// through read_entries. The capture settings and the log are shared by the whole program, so
// reset_capture has to run between tests.
pcap_file_t read_pcap(const std::string &path)
{
    pcap_file_t out;
    std::vector<uint8_t> file;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        uint8_t chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) file.insert(file.end(), chunk, chunk + n);
        fclose(f);
    }
    // A file that could not be opened is empty here and leaves with ok false as well.
    if (file.size() < 24) return out;
    // The magic number is tried in both byte orders, and the order that matches then decodes each
    // later header field.
    bool le = kr_get_le32(file.data()) == 0xa1b2c3d4;
    bool be = kr_get_be32(file.data()) == 0xa1b2c3d4;
    if (!le && !be) return out;
    auto u32 = [&](size_t off) { return le ? kr_get_le32(&file[off]) : kr_get_be32(&file[off]); };
    out.snaplen = u32(16);
    out.linktype = u32(20);
    size_t pos = 24;
    while (pos < file.size()) {
        if (pos + 16 > file.size()) return out;
        pcap_rec_t r;
        r.sec = u32(pos);
        r.usec = u32(pos + 4);
        uint32_t incl = u32(pos + 8);
        r.orig_len = u32(pos + 12);
        pos += 16;
        // A record cut short ends the read with ok false, but the whole records before it stay in
        // recs.
        if (pos + incl > file.size()) return out;
        r.bytes.assign(file.begin() + (long)pos, file.begin() + (long)(pos + incl));
        pos += incl;
        out.recs.push_back(std::move(r));
    }
    out.ok = true;
    return out;
}

std::string fixture_path() { return std::string(KR_CAPTURE_FIXTURE_DIR) + "/frames.pcap"; }

const std::vector<pcap_rec_t> &fixture_frames()
{
    // The file is read once, on the first call, so a bad fixture is reported only in the test that
    // makes that call.
    static const std::vector<pcap_rec_t> frames = [] {
        pcap_file_t f = read_pcap(fixture_path());
        EXPECT_TRUE(f.ok) << fixture_path();
        return f.recs;
    }();
    return frames;
}

kr_packet_ctx_t *frame_ctx(const std::vector<uint8_t> &frame, uint32_t src_ltl)
{
    kr_packet_ctx_t *ctx = frame_test::ctx_for(frame_test::make_pkt(frame), src_ltl);
    // The destination address comes first in the frame, then the source, so 12 bytes are needed.
    if (ctx != nullptr && frame.size() >= 12) {
        memcpy(ctx->dmac, frame.data(), 6);
        memcpy(ctx->smac, frame.data() + 6, 6);
    }
    return ctx;
}

std::array<uint8_t, 8> fields(uint16_t field, uint16_t ltl, uint16_t vlan, uint16_t state)
{
    std::array<uint8_t, 8> r{};
    kr_put_le16(&r[0], field);
    kr_put_le16(&r[2], ltl);
    kr_put_le16(&r[4], vlan);
    kr_put_le16(&r[6], state);
    return r;
}

std::array<uint8_t, 8> value(uint64_t v)
{
    std::array<uint8_t, 8> r{};
    kr_put_le64(r.data(), v);
    return r;
}

log_info_t log_info()
{
    uint8_t rec[KR_PKT_LOG_INFO_SIZE] = {};
    EXPECT_EQ(kr_get_packet_log_info(0, rec), 0);
    return {kr_get_le32(rec),      kr_get_le32(rec + 4),  kr_get_le32(rec + 8),  kr_get_le32(rec + 12),
            kr_get_le64(rec + 16), kr_get_le64(rec + 24), kr_get_le64(rec + 32), kr_get_le64(rec + 40),
            kr_get_le64(rec + 48)};
}

std::vector<std::vector<uint8_t>> read_entries(uint32_t count)
{
    std::vector<std::vector<uint8_t>> out;
    // All ones asks for the oldest entry; each read writes back that entry's number, which the
    // next call continues from.
    uint64_t cursor = ~0ull;
    for (;;) {
        std::vector<uint8_t> rec(KR_PKT_ENTRY_REC_SIZE + count, 0);
        kr_put_le64(&rec[8], cursor);
        uint32_t n = count;
        // Any nonzero result ends the loop, so a log that is still recording gives an empty list,
        // not an error.
        if (kr_get_packet_entry(0, rec.data(), &n) != 0) break;
        cursor = kr_get_le64(&rec[8]);
        out.push_back(std::move(rec));
    }
    return out;
}

void reset_capture()
{
    auto all_off = fields(KR_CAP_POINT_ALL, 0, 0, KR_CAPTURE_STATE_OFF);
    EXPECT_EQ(kr_set_packet_capture_fields(1, all_off.data()), 0);
    // Setting the size builds a new ring, so it is skipped when the size is already the default.
    if (kr_pktlog.capture_size != KR_PKTLOG_CAPTURE_SIZE) {
        EXPECT_EQ(kr_pktlog_set_capture_size(KR_PKTLOG_CAPTURE_SIZE), 0);
    }
    kr_pktlog_clear();
    // A count of 0 starts the log with no stop mark.
    kr_pktlog_start(0);
    kr_pktlog.print = 0;
}

}  // namespace capture_test
