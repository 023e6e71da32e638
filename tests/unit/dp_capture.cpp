// Packet capture as the frame-path tests see it.
#include "dp_capture.h"

#include <gtest/gtest.h>

#include "kr_bytes.h"
#include "krcbuf.h"
#include "krpktcapture.h"
#include "krpktlog.h"

namespace dp_test {

void pktlog_clear() { kr_pktlog_clear(); }

std::vector<std::string> pktlog_details()
{
    std::vector<std::string> out;
    uint64_t cursor = KR_CBUF_CURSOR_START;
    // The call moves the cursor on by itself and returns null after the newest entry, which ends
    // the loop.
    while (const uint8_t *slot = kr_cbuf_get_next_entry_ptr(&kr_pktlog.ring, &cursor)) {
        const uint8_t *e = slot + KR_CBUF_SLOT_HEADER_SIZE;
        out.push_back("len " + std::to_string(kr_get_le32(e + KR_PLE_CAPTURED)) + " point " +
                      std::to_string(kr_get_le16(e + KR_PLE_POINT)));
    }
    return out;
}

void set_capture_filter(uint32_t point, const std::string &text, std::vector<uint8_t> stream)
{
    std::vector<uint8_t> t(text.begin(), text.end());
    t.push_back(0);
    uint32_t n = (uint32_t)t.size();
    // The length passed includes the terminating zero: a text of three characters gives 4.
    ASSERT_EQ(kr_set_filter_string(point, t.data(), &n), 0);
    n = (uint32_t)stream.size();
    // 'n' was taken before this byte was added, so the filter still gets the true length, 0 for an
    // empty stream.
    stream.push_back(0);   // a buffer even for an empty stream
    ASSERT_EQ(kr_set_packet_filter(point, stream.data(), &n), 0);
}

}  // namespace dp_test
