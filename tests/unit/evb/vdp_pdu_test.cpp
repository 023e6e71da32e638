// VDP PDUs and TLVs over the ECP agent against a recording data path: the
// PDUs the station builds, byte for byte and as tshark's vdp21 dissector
// reads them; the demultiplexing of the bridge's PDUs; the matching of a
// response against its command in both modes; hostile responses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include "kr_bytes.h"
#include "krlog.h"
#include "vdp_env.h"

namespace {

using namespace vdp_env;
using ecp_env::logged;
using ecp_env::sent;
using ecp_env::st;

// Sixteen different bytes, so that a shifted or reversed copy shows in the comparison.
const uint8_t kInstance[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                               0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
// Non-zero, so that a VSI given this address builds its command in filter format 244.
constexpr uint32_t kIp = 0x0A010205;

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The frame of a 761 record as it leaves: the record's bytes after its head
// without the data path's trailer, the EtherType filled.
bytes frame_of(const bytes &rec)
{
    // The length field holds the length shifted left by one bit, without the record's head but
    // with the trailer. The subtraction is unsigned, so the record must be at least as long as its
    // trailer.
    const uint32_t n = (kr_get_le16(&rec[KR_ECP_REC_LEN]) >> 1) - KR_ECP_TRAILER;
    return bytes(rec.begin() + KR_ECP_REC_HEAD, rec.begin() + KR_ECP_REC_HEAD + n);
}

// Writes a classic little-endian pcap file: a 24-byte header with version 2.4, a capture limit of
// 65535 and link type 1 (Ethernet), then a 16-byte record header before each frame.
void write_pcap(const std::string &path, const std::vector<bytes> &frames)
{
    std::ofstream f(path, std::ios::binary);
    uint8_t h[24] = {};
    kr_put_le32(h, 0xa1b2c3d4);
    kr_put_le16(h + 4, 2);
    kr_put_le16(h + 6, 4);
    kr_put_le32(h + 16, 65535);
    kr_put_le32(h + 20, 1);
    f.write((const char *)h, sizeof h);
    for (bytes fr : frames) {
        // Short frames are padded to 60 bytes, the Ethernet minimum without its checksum. The loop
        // variable is a copy, so the caller's frames keep their length.
        if (fr.size() < 60) fr.resize(60, 0);
        uint8_t r[16] = {};
        // The captured and the original length are equal because nothing is cut; the time stamp
        // before them stays zero.
        kr_put_le32(r + 8, (uint32_t)fr.size());
        kr_put_le32(r + 12, (uint32_t)fr.size());
        f.write((const char *)r, sizeof r);
        f.write((const char *)fr.data(), (std::streamsize)fr.size());
    }
}

// Empty parts are kept, so "a;;b" gives three parts and a text ending in the separator gives an
// empty last one. The field and line counts of the tshark comparison rest on this.
std::vector<std::string> split(const std::string &s, char c)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t next = s.find(c, at);
        // Without a further separator 'next' is npos, and substr stops at the end of the string.
        out.push_back(s.substr(at, next - at));
        if (next == std::string::npos) return out;
        at = next + 1;
    }
}

// Returns what the command writes to its standard output, or an empty string if it cannot be
// started. The caller notices a failed run by the number of lines.
std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::string colon_hex(const uint8_t *b, size_t n)
{
    std::string s;
    // Room for a colon, two digits and the terminator, the longest piece written at once.
    char x[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(x, sizeof x, i == 0 ? "%02x" : ":%02x", b[i]);
        s += x;
    }
    return s;
}

class VdpPdu : public Vdp {};

// ---- The PDUs the station sends ------------------------------------------------------------

TEST_F(VdpPdu, ManagerIdTlvIs18BytesOfTypeFiveAllZero)
{
    vdp_vsi_t *v = vsi();
    uint8_t out[32];
    // The filling shows how far the call writes: the nineteenth byte must still be 0xEE. The
    // expected 0a10 is type 5 shifted left by one, then length 16.
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(vdp_prepare_vsi_manager_id_tlv(v, out), 18);
    EXPECT_EQ(hex(bytes(out, out + 19)), "0a10" + std::string(32, '0') + "ee");
}

struct pdu_case {
    const char *name;
    std::function<void(vdp_vsi_t *)> act;   // ends with the PDU of the case sent last
    // Called after 'act' and the drain, so it can take the segment and the MAC from the VSI
    // itself.
    std::function<bytes(const vdp_vsi_t *)> want;
};

// Each case's last PDU is first compared with bytes built apart from the station's encoder. The
// same frames then go through tshark as a second reader of the format, if it is installed.
TEST_F(VdpPdu, CommandsAndDeassociatesByteForByteAndThroughTshark)
{
    auto assoc = [](vdp_vsi_t *v) { ASSERT_EQ(vdp_vsi_build_and_schedule_associate(v), 0); };
    const std::vector<pdu_case> cases = {
        {"associate, format 4 without an address", assoc,
         [](const vdp_vsi_t *v) { return cat({mgr_tlv(), vsi_tlv(3, 0, v->segment_id, v->mac, 0)}); }},
        {"associate, format 244 once the address is known",
         [&](vdp_vsi_t *v) {
             v->ipv4 = kIp;
             assoc(v);
         },
         [](const vdp_vsi_t *v) { return cat({mgr_tlv(), vsi_tlv(3, 0, v->segment_id, v->mac, 0, kIp)}); }},
        {"associate, back to format 4 when the address goes",
         [&](vdp_vsi_t *v) {
             v->ipv4 = kIp;
             // Answered with VID 0, so that the expected second command differs from the first
             // only in its filter format and the missing address block.
             associate(v, 0);
             v->ipv4 = 0;
             ASSERT_EQ(vdp_vsi_build_and_schedule_associate(v), 0);
         },
         [](const vdp_vsi_t *v) { return cat({mgr_tlv(), vsi_tlv(3, 0, v->segment_id, v->mac, 0)}); }},
        {"associate with the port's name and instance",
         [&](vdp_vsi_t *v) {
             snprintf(v->name, sizeof v->name, "vm-web-01.eth0");
             memcpy(v->instance_id, kInstance, 16);
             assoc(v);
         },
         [](const vdp_vsi_t *v) {
             return cat({mgr_tlv(), vsi_tlv(3, 0, v->segment_id, v->mac, 0),
                         org_tlv(v->segment_id, v->mac, kInstance, "vm-web-01.eth0")});
         }},
        {"associate with a name of 63 characters",
         [&](vdp_vsi_t *v) {
             snprintf(v->name, sizeof v->name, "%s", std::string(63, 'n').c_str());
             assoc(v);
         },
         [](const vdp_vsi_t *v) {
             return cat({mgr_tlv(), vsi_tlv(3, 0, v->segment_id, v->mac, 0),
                         org_tlv(v->segment_id, v->mac, nullptr, std::string(63, 'n'))});
         }},
        {"de-associate from the operational command",
         [&](vdp_vsi_t *v) {
             v->ipv4 = kIp;
             // The VID word has bits set above the twelve of the VID. The de-associate must repeat
             // the whole word from the operational command, not just the VID.
             associate(v, 0x3123);
             ASSERT_EQ(vdp_vsi_build_and_xmit_deassoc(v), 0);
         },
         [](const vdp_vsi_t *v) { return cat({mgr_tlv(), vsi_tlv(4, 0, v->segment_id, v->mac, 0x3123, kIp)}); }},
        {"de-associate from the current command without an operational one",
         [&](vdp_vsi_t *v) {
             assoc(v);
             // The associate has not been answered, so there is only the current command to build
             // from. The de-associate follows it out, which makes it the last PDU after the drain.
             ASSERT_EQ(v->oper_cmd, nullptr);
             ASSERT_EQ(vdp_vsi_build_and_xmit_deassoc(v), 0);
         },
         [](const vdp_vsi_t *v) { return cat({mgr_tlv(), vsi_tlv(4, 0, v->segment_id, v->mac, 0)}); }},
    };
    std::vector<bytes> frames, wants;
    // Above 65535, so a segment cut to 16 bits would show in the group and the VSI ID.
    uint32_t seg = 70000;
    for (const pdu_case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, (uint8_t)seg};
        seg++;
        // The segment has already been advanced: the first VSI gets LTL 50 and segment 70001. The
        // VSIs of earlier cases stay in the store, so each case needs an LTL and a segment of its
        // own.
        vdp_vsi_t *v = vsi(LTL + (seg - 70000), seg, mac);
        c.act(v);
        drain();
        ASSERT_FALSE(sent().empty());
        const bytes want = c.want(v);
        EXPECT_EQ(hex(pdus().back()), hex(want));
        frames.push_back(frame_of(sent().back()));
        wants.push_back(want);
    }
    // The sizes as plain sums: 18 for the manager ID, 39 for a command, 7 more with an address
    // block, and 40 plus the name's length for the organizationally specific TLV.
    EXPECT_EQ(wants[0].size(), 18u + 39u);
    EXPECT_EQ(wants[1].size(), 18u + 46u);
    EXPECT_EQ(wants[3].size(), 18u + 39u + 40u + 14u);
    EXPECT_EQ(wants[4].size(), 18u + 39u + 40u + 63u);

    // The byte comparison has already run at this point, so a machine without tshark skips only
    // the second reading.
    if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs tshark (apt-get install -y tshark)";
    // The process ID keeps test runs at the same time from writing to one file.
    const std::string path = "/tmp/vdp_pdu_" + std::to_string(getpid()) + ".pcap";
    write_pcap(path, frames);
    // Left out of the comparison: the filter format's name (tshark names 244
    // "Unknown", its number is compared); the keep flag (tshark reads it at
    // bit 5, this station at bit 3); the filter entry (tshark reads it from
    // the entry count on, two bytes early), which is compared byte for byte
    // above.
    const std::string out =
        run("tshark -r '" + path + "' -T fields -E separator=';' -E occurrence=a -E aggregator=, -e vdp21.tlvtype" +
            " -e vdp21.tlvlen -e vdp21.manager_id -e vdp21.assoc.flags.req_rsp -e vdp21.vsiidformat -e vdp21.VSIID" +
            " -e vdp21.filterformat 2>/dev/null");
    // Removed before the first ASSERT on the output, which could otherwise leave the file behind.
    unlink(path.c_str());
    std::vector<std::string> lines = split(out, '\n');
    // At least, not exactly: the output ends in a newline, so the split adds an empty last line.
    ASSERT_GE(lines.size(), cases.size()) << out;
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        const bytes &w = wants[i];
        std::vector<std::string> f = split(lines[i], ';');
        ASSERT_EQ(f.size(), 7u) << lines[i];
        std::string types, lens;
        // Walks the expected PDU by its own headers, with the low bit of the first byte as the
        // ninth length bit. 0x0A 0x10 is type 5 with length 16, so the next TLV is at 18; 0x06
        // 0x25 there is type 3 with length 37, which ends at 57. That gives "5,3" and "16,37".
        for (size_t at = 0; at + 2 <= w.size(); at += 2 + (((w[at] & 1) << 8) | w[at + 1])) {
            types += (types.empty() ? "" : ",") + std::to_string(w[at] >> 1);
            lens += (lens.empty() ? "" : ",") + std::to_string(((w[at] & 1) << 8) | w[at + 1]);
        }
        EXPECT_EQ(f[0], types);
        EXPECT_EQ(f[1], lens);
        EXPECT_EQ(f[2], "::") << "the manager ID, 16 zero bytes";
        EXPECT_EQ(f[3], "0") << "not a response";
        EXPECT_EQ(f[4], "0x04");
        // The VSI ID is the 16 bytes from byte 8 of the VSI TLV, which itself starts after the
        // 18-byte manager ID.
        EXPECT_EQ(f[5], colon_hex(&w[18 + 8], 16));
        char fmt[8];
        snprintf(fmt, sizeof fmt, "0x%02x", w[18 + 24]);
        EXPECT_EQ(f[6], fmt);
    }
}

// With neither an operational nor a current command there is nothing to copy the VSI's identity
// from, so the call fails and no PDU goes out.
TEST_F(VdpPdu, DeassociateWithoutAnyCommandIsRefused)
{
    vdp_vsi_t *v = vsi();
    EXPECT_EQ(vdp_vsi_build_and_xmit_deassoc(v), -1);
    EXPECT_TRUE(pdus().empty());
    EXPECT_EQ(logged("There is no Operational command on the VSI to prepare Deassociate Message", KR_LVL_ERROR), 1);
}

TEST_F(VdpPdu, PduLimitLeavesOutTheCommandOrTheNameTlv)
{
    vdp_vsi_t *v = vsi(LTL, SEG, MAC, "vm1");
    // Manager ID and command together one byte past the limit: nothing goes.
    store_->pdu_limit = 18 + 39 - 1;
    // The build reports success although the send left the command out. The VSI still enters
    // PROCESSING and its response wait runs, which gives the later limits their chance.
    ASSERT_EQ(vdp_vsi_build_and_schedule_associate(v), 0);
    EXPECT_TRUE(pdus().empty());
    EXPECT_EQ(logged("Too BIG TLV in the new System Command to send"), 1);
    EXPECT_EQ(v->state, VDP_STATION_PROCESSING) << "it waits and sends again at the wait's expiry";
    // The name's TLV one byte past the limit: the command goes without it.
    store_->pdu_limit = 18 + 39 + 40 + 3 - 1;
    // The limit is read anew at each send, so the resend already works with 99: manager ID and
    // command take 57 bytes, and the 43-byte name TLV would make it 100.
    ecp_env::advance(RWD_US);
    ASSERT_EQ(pdus().size(), 1u);
    EXPECT_EQ(hex(pdus()[0]), hex(cat({mgr_tlv(), vsi_tlv(3, 0, SEG, MAC, 0)})));
    // At the limit it fits.
    drain();
    store_->pdu_limit = 18 + 39 + 40 + 3;
    ecp_env::advance(RWD_US);
    drain();
    ASSERT_EQ(pdus().size(), 2u);
    EXPECT_EQ(pdus()[1].size(), 18u + 39u + 43u);
}

// The transmit counter follows only PDUs that ECP has taken: it stays 0 without a relay port,
// becomes 1 with the first PDU, and stays 1 when ECP refuses the next.
TEST_F(VdpPdu, NoActiveRelayPortSendsNothingAndTheCallerSeesSuccess)
{
    const bytes p = cat({mgr_tlv(), vsi_tlv(3, 0, SEG, MAC, 0)});
    // An active relay port of 0 means that there is none.
    store_->active_urp = 0;
    EXPECT_EQ(vdp_transmit_pdu_to_bridge(store_, p.data(), (uint16_t)p.size()), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(logged("There is no valid Active UPlink Relay port yet"), 1);
    EXPECT_EQ(store_->urp_rows[vdp_urp_row(URP)].tx_count, 0u);
    store_->active_urp = URP;
    EXPECT_EQ(vdp_transmit_pdu_to_bridge(store_, p.data(), (uint16_t)p.size()), 0);
    ASSERT_EQ(pdus().size(), 1u);
    EXPECT_EQ(pdus()[0], p);
    EXPECT_EQ(kr_get_le32(&sent()[0][KR_ECP_REC_LTL]), URP);
    EXPECT_EQ(store_->urp_rows[vdp_urp_row(URP)].tx_count, 1u);
    // ECP refusing it is the caller's failure.
    st.status[KR_OP_GET_PORT_MAC_ADDR] = 1;
    EXPECT_EQ(vdp_transmit_pdu_to_bridge(store_, p.data(), (uint16_t)p.size()), -1);
    EXPECT_EQ(store_->urp_rows[vdp_urp_row(URP)].tx_count, 1u);
}

TEST_F(VdpPdu, RelayRowsOfUplinksAndPortChannels)
{
    // Uplinks count from 17 (20 gives row 3) and port channels from 561, which takes row 32. LTL
    // 49 is neither and gives row 0, the same as uplink 17, so row 0 alone does not prove a valid
    // port.
    const std::vector<std::pair<uint32_t, uint32_t>> rows = {{17, 0}, {20, 3}, {48, 31}, {561, 32}, {568, 39}, {49, 0}};
    for (auto [ltl, row] : rows) EXPECT_EQ(vdp_urp_row(ltl), row) << ltl;
}

// ---- Demultiplexing ----------------------------------------------------------------------------

TEST_F(VdpPdu, DemultiplexingTable)
{
    // A VSI that waits for just this answer, so a case that wrongly delivered a response would
    // change its state.
    vdp_vsi_t *v = vsi();
    ASSERT_EQ(vdp_vsi_build_and_schedule_associate(v), 0);
    drain();
    const bytes resp = vsi_tlv(3, 0x40, SEG, MAC, 200);
    struct demux_case {
        const char *name;
        bytes pdu;
        int rc;
        const char *line;        // the log line it leaves, "" for none
        bool answered;           // whether the VSI took a response
    };
    const uint8_t other[6] = {0x00, 0x50, 0x56, 0xaa, 0xbb, 0x02};
    bytes m17 = mgr_tlv();
    m17.pop_back();
    bytes past = cat({mgr_tlv(), resp});
    // One byte is missing at the end while the TLV's length still says 37, so the TLV must not be
    // handed on, even though its VID word starts inside the PDU.
    past.resize(past.size() - 1);
    const std::vector<demux_case> cases = {
        {"18 bytes with a manager ID", mgr_tlv(), 0, "", false},
        {"17 bytes", m17, -2, "Invalid manager_id tlv", false},
        {"no manager ID first", cat({vsi_tlv(3, 0x40, SEG, MAC, 200), mgr_tlv()}), -2, "Invalid manager_id tlv", false},
        {"a TLV running past the PDU ends the walk", past, 0, "", false},
        {"a request, not a response", cat({mgr_tlv(), vsi_tlv(3, 0x00, SEG, MAC, 200)}), 0,
         "Associate Request received at the station", false},
        {"a response for no VSI", cat({mgr_tlv(), vsi_tlv(3, 0x40, SEG, other, 200)}), 0,
         "Associate Response received on Interface LTL(20)with no VSI", false},
        {"unknown type 0", cat({mgr_tlv(), bytes{0x00, 0x02, 1, 2}}), 0, "UNKNOWN VDP tlv type 0", false},
        {"unknown type 6", cat({mgr_tlv(), bytes{0x0C, 0x01, 9}}), 0, "UNKNOWN VDP tlv type 6", false},
        {"unknown type 126", cat({mgr_tlv(), bytes{0xFC, 0x00}}), 0, "UNKNOWN VDP tlv type 126", false},
        {"types 5, 33 and 127 silently", cat({mgr_tlv(), mgr_tlv(), bytes{0x42, 0x01, 7}, bytes{0xFE, 0x03, 2, 167, 195}}),
         0, "", false},
    };
    for (const demux_case &c : cases) {
        SCOPED_TRACE(c.name);
        st.log.clear();
        const size_t before = pdus().size();
        EXPECT_EQ(vdp_store_demux_vdpdu(store_, (uint16_t)c.pdu.size(), c.pdu.data()), c.rc);
        EXPECT_EQ(v->response != nullptr, c.answered);
        EXPECT_EQ(v->state, VDP_STATION_PROCESSING);
        EXPECT_EQ(pdus().size(), before);
        if (*c.line != 0) {
            EXPECT_EQ(logged(c.line), 1);
        }
        // Holds for the cases without a log line too: the silent types must not leave an "unknown"
        // line.
        EXPECT_EQ(logged("UNKNOWN VDP tlv type"), strstr(c.line, "UNKNOWN") != nullptr ? 1 : 0);
    }
    EXPECT_EQ(vdp_store_demux_vdpdu(nullptr, 18, mgr_tlv().data()), -1);
    // The response itself, after the walk's other TLVs, is taken.
    const bytes good = cat({mgr_tlv(), bytes{0x42, 0x00}, resp});
    EXPECT_EQ(vdp_store_demux_vdpdu(store_, (uint16_t)good.size(), good.data()), 0);
    EXPECT_EQ(v->state, VDP_STATION_WAIT_SYS_CMD);
    EXPECT_EQ(v->vlan, 200);
}

TEST_F(VdpPdu, ResponsesFromAnotherUplinkThanTheRelayPortAreDropped)
{
    vdp_vsi_t *v = vsi();
    ASSERT_EQ(vdp_vsi_build_and_schedule_associate(v), 0);
    drain();
    // The response would match the waiting command; only the uplink it comes in on is wrong. It is
    // counted on row 16, which is 33 less 17.
    from_bridge(vsi_tlv(3, 0x40, SEG, MAC, 200), 33);
    EXPECT_EQ(v->response, nullptr);
    EXPECT_EQ(v->state, VDP_STATION_PROCESSING);
    EXPECT_EQ(logged("which is not the Active Uplink Relay port 20: dropped", KR_LVL_ERROR), 1);
    EXPECT_EQ(store_->urp_rows[vdp_urp_row(33)].rx_count, 1u) << "counted on its row all the same";
    from_bridge(vsi_tlv(3, 0x40, SEG, MAC, 200));
    EXPECT_EQ(v->state, VDP_STATION_WAIT_SYS_CMD);
    EXPECT_EQ(store_->urp_rows[vdp_urp_row(URP)].rx_count, 1u);
}

TEST_F(VdpPdu, WithoutAStoreAPayloadIsDropped)
{
    // Put back at the end, since the fixture still works with the store after the test. The check
    // between is an EXPECT, which does not return early and so cannot skip that.
    vdp_store_t *s = evb_global.vdp_store;
    evb_global.vdp_store = nullptr;
    const bytes p = mgr_tlv();
    ecp_ulp_ind_t ind = {(uint32_t)p.size(), URP};
    kr_vdp_process_vdp_payload(&ind, p.data());
    EXPECT_EQ(logged("Unexpected VDP packet Delivered, when VDP is not enabled", KR_LVL_ERROR), 1);
    evb_global.vdp_store = s;
}

// ---- Matching ---------------------------------------------------------------------------------------

TEST_F(VdpPdu, MatchingInBothModes)
{
    const uint8_t mac2[6] = {0x00, 0x50, 0x56, 0xaa, 0xbb, 0x09};
    // Changes one byte in a copy. The offsets used below are 15, inside the VSI ID; 24, the filter
    // format; and 41, the last of the three bytes before the address.
    auto with = [](bytes b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    const bytes cmd4 = vsi_tlv(3, 0, SEG, MAC, 0);
    const bytes cmd244 = vsi_tlv(3, 0, SEG, MAC, 0, kIp);
    struct match_case {
        const char *name;
        bytes rsp, cmd;
        int mode0, mode1;
    };
    const std::vector<match_case> cases = {
        {"equal", vsi_tlv(3, 0x40, SEG, MAC, 0), cmd4, 1, 1},
        {"other type", vsi_tlv(1, 0x40, SEG, MAC, 0), cmd4, 0, 0},
        {"other format", vsi_tlv(3, 0x40, SEG, MAC, 0, kIp), cmd4, 0, 0},
        {"unknown format, also of both", with(vsi_tlv(3, 0x40, SEG, MAC, 0), 24, 5), with(cmd4, 24, 5), 0, 0},
        {"other group", vsi_tlv(3, 0x40, SEG, MAC, 0), vsi_tlv(3, 0, SEG + 1, MAC, 0), 0, 0},
        {"other MAC", vsi_tlv(3, 0x40, SEG, mac2, 0), cmd4, 0, 0},
        {"VSI ID not compared", with(vsi_tlv(3, 0x40, SEG, MAC, 0), 15, 0x77), cmd4, 1, 1},
        {"address block: first three bytes compared", with(vsi_tlv(3, 0x40, SEG, MAC, 0, kIp), 41, 6), cmd244, 0, 0},
        {"address block: the address not compared", vsi_tlv(3, 0x40, SEG, MAC, 0, 0x0A0A0A0A, 244), cmd244, 1, 1},
        {"VID 100 against VID 0", vsi_tlv(3, 0x40, SEG, MAC, 100), cmd4, 1, 0},
        {"VID 0 against VID 100", vsi_tlv(3, 0x40, SEG, MAC, 0), vsi_tlv(3, 0, SEG, MAC, 100), 1, 0},
        {"VID 100 against VID 200", vsi_tlv(3, 0x40, SEG, MAC, 100), vsi_tlv(3, 0, SEG, MAC, 200), 0, 0},
        {"PCP 3 against PCP 0", vsi_tlv(3, 0x40, SEG, MAC, 0x3000 | 100), vsi_tlv(3, 0, SEG, MAC, 100), 1, 0},
        {"PCP 3 against PCP 5", vsi_tlv(3, 0x40, SEG, MAC, 0x3000 | 100), vsi_tlv(3, 0, SEG, MAC, 0x5000 | 100), 0, 0},
        {"PCP 3 against PCP 3", vsi_tlv(3, 0x40, SEG, MAC, 0x3000 | 100), vsi_tlv(3, 0, SEG, MAC, 0x3000 | 100), 1, 1},
        {"PS differs", vsi_tlv(3, 0x40, SEG, MAC, 0x8000 | 100), vsi_tlv(3, 0, SEG, MAC, 100), 1, 0},
        {"status not compared", vsi_tlv(3, 0x5F, SEG, MAC, 0), cmd4, 1, 1},
    };
    for (const match_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The response comes first and the command second. Both functions see the same pair, so
        // each row shows where the two modes differ.
        EXPECT_EQ(vdp_tlv_match_exceptStatusVidPs(c.rsp.data(), c.cmd.data()), c.mode0);
        EXPECT_EQ(vdp_tlv_match_exceptStatus(c.rsp.data(), c.cmd.data()), c.mode1);
    }
}

// ---- Hostile responses ---------------------------------------------------------------------------------

TEST_F(VdpPdu, HostileResponsesAreLoggedAndChangeNoVsi)
{
    vdp_vsi_t *v = vsi();
    // Given before the associate, so that the command is in format 244 and the uncut response
    // would match it. The cut ones then fail for their form alone.
    v->ipv4 = kIp;
    ASSERT_EQ(vdp_vsi_build_and_schedule_associate(v), 0);
    drain();
    // A TLV cut to 'n' bytes with its length saying so.
    auto cut = [](bytes t, size_t n) {
        t.resize(n);
        // The type's seven bits are kept and the length's ninth bit is set anew. A cut to 23 bytes
        // gives length 21, which agrees with the bytes present, so the walk accepts the TLV and
        // its own length checks must catch it.
        t[0] = (uint8_t)((t[0] & 0xFE) | ((n - 2) >> 8));
        t[1] = (uint8_t)(n - 2);
        return t;
    };
    const bytes full = vsi_tlv(3, 0x40, SEG, MAC, 200, kIp);
    bytes two = full;
    // Byte 26 is the low byte of the filter entry count; exactly one entry is accepted.
    two[26] = 2;
    bytes zero = full;
    zero[26] = 0;
    bytes big = full;
    // Two header bytes and 511 of value, the most that the nine length bits can say: 0x07 0xFF is
    // type 3 with length 0x1FF.
    big.resize(513, 0xAB);
    big[0] = (uint8_t)(3 << 1 | 1);
    big[1] = 0xFF;
    struct hostile_case {
        const char *name;
        bytes tlv;
        const char *line;
    };
    // The cuts lie just below the limits: the VSI ID ends at byte 24, the VID word at 39 and the
    // address block at 46.
    const std::vector<hostile_case> cases = {
        {"shorter than its VSI ID", cut(full, 23), "is shorter than its VSI ID: ignored"},
        {"up to the VSI ID only", cut(full, 24), "malformed: ignored"},
        {"shorter than its VID word", cut(full, 38), "malformed: ignored"},
        {"shorter than the address block", cut(full, 45), "malformed: ignored"},
        {"format 4 cut before its VID word", cut(vsi_tlv(3, 0x40, SEG, MAC, 200), 37), "malformed: ignored"},
        {"two filter entries", two, "with 2 entries is malformed: ignored"},
        {"no filter entry", zero, "with 0 entries is malformed: ignored"},
        {"a 511-byte TLV", big, "malformed: ignored"},
    };
    for (const hostile_case &c : cases) {
        SCOPED_TRACE(c.name);
        st.log.clear();
        const size_t calls = st.calls.size();
        from_bridge(c.tlv);
        EXPECT_EQ(logged(c.line, KR_LVL_ERROR), 1);
        EXPECT_EQ(v->response, nullptr);
        EXPECT_EQ(v->state, VDP_STATION_PROCESSING);
        EXPECT_EQ(v->vlan, 0);
        EXPECT_EQ(st.calls.size(), calls + 1) << "only ECP's acknowledgement";
    }
    // The same response unaltered is still taken, which shows that the malformed ones left the
    // command and its wait in place.
    from_bridge(full);
    EXPECT_EQ(v->state, VDP_STATION_WAIT_SYS_CMD);
    EXPECT_EQ(v->vlan, 200);
}

}  // namespace
