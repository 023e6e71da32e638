// The old host of a moved port, card 3, as a test peer: its data path runs in
// this program, where its IP database and its overlay can be filled as
// learning and the encapsulation interfaces (not built yet) would fill them.
// The port is the host kernel NIC vmk1, iSCSI-pinned to vmnic7, multi-MAC
// capable, in a segment, with ten learned addresses; the host's endpoints are 172.16.3.1
// and 172.16.3.2. Writes the port's config and state texts, as the host asks
// for them at the port's disconnect, to the file KR_CARD3_TEXTS names: two
// lines, each the text's bytes and its closing zero in hex.
//   KR_CARD3_TEXTS=FILE card3_port_texts
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "krcard.h"
#include "krpod.h"
#include "krpod_features.h"
#include "krpod_neighbours.h"
#include "krporttable.h"
#include "unit/dp_env.h"
#include "unit/dp_overlay.h"
#include "unit/host_env.h"

namespace {

constexpr uint32_t kVeth = 60, kUplink = 20;

// An IPv4 address as a host-order number.
constexpr uint32_t host_ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    uint8_t n[4] = {a, b, c, d};
    uint32_t v;
    memcpy(&v, n, 4);
    return v;
}

// Learns an address (network byte order) on a port through the IP database.
void learn(uint32_t ltl, uint32_t ip_net, uint32_t bd)
{
    kr_ipdb_entry_t req{};
    req.ip_addr = kr_get_be32(reinterpret_cast<const uint8_t *>(&ip_net));
    req.ltl = ltl;
    req.bd = bd;
    kr_ipdb_learn_ip(&req);
}

// Forgets the port's learnt addresses, as its detach does.
void forget(uint32_t ltl)
{
    uint8_t rec[KR_ATTACH_REC_SIZE] = {};
    rec[KR_ATTACH_OP_OFF] = 2;
    kr_put_le32(rec + KR_ATTACH_PORT_INDEX_OFF, ltl - KR_LTL_VIRT_FIRST);
    kr_ipdb_attach_notify(rec);
}

std::string hex(const char *text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0, n = strlen(text) + 1; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(CardThree, PortTexts)
{
    const char *path = getenv("KR_CARD3_TEXTS");
    ASSERT_NE(path, nullptr) << "KR_CARD3_TEXTS names the output file";
    dp_test::dp_parts_t parts;
    parts.macs = parts.bds = parts.pvlans = true;
    parts.destroy_ports = true;
    parts.ipsnoop = true;
    parts.overlay = true;
    ASSERT_NO_FATAL_FAILURE(dp_test::dp_start(parts));
    ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
    krpod_register_features();
    std::vector<uint8_t> config(KRPOD_VIRT_AREA_BYTES), state(KRPOD_VIRT_AREA_BYTES), uplink(KRPOD_UPLINK_AREA_BYTES);
    krpod_set_prop_buf_ptrs(config.data(), state.data(), uplink.data());
    uint8_t b[4];
    kr_put_le32(b, 3);
    ASSERT_EQ(kr_set_card_number(0, b), 0);

    kr_put_le32(b, KR_PORT_TYPE_VIRT);
    ASSERT_EQ(kr_create_port(kVeth, b), 0);
    kr_put_le32(b, KR_PORT_TYPE_PHYS);
    ASSERT_EQ(kr_create_port(kUplink, b), 0);
    static int veth_dev, uplink_dev;
    veth_dev = static_cast<int>(dp_test::host_port(VMKSIM_PORT_VMKNIC, "vmk1"));
    uplink_dev = static_cast<int>(dp_test::host_port(VMKSIM_PORT_UPLINK, "vmnic7"));
    ASSERT_EQ(kr_set_port_platform_device(kVeth, &veth_dev), 0);
    ASSERT_EQ(kr_set_port_platform_device(kUplink, &uplink_dev), 0);
    kr_port_entry_t *e = kr_get_valid_port_entry(kVeth);
    e->cp_info.veth_pinning = 1;
    e->pinned_phys_ltl = kUplink;
    e->multi_mac_capable = 1;
    e->seg_id = 7000;   // in a segment
    for (uint8_t i = 0; i < 10; i++) learn(kVeth, ip(10, 0, 0, i + 1), 4000 + i);
    dp_test::overlay_vteps({host_ip(172, 16, 3, 1), host_ip(172, 16, 3, 2)});

    char ctext[1024], stext[1024];
    ASSERT_EQ(krpod_config_get(kVeth, ctext, sizeof ctext), 0);
    ASSERT_EQ(krpod_state_get(kVeth, stext, sizeof stext), 0);
    std::ofstream(path) << hex(ctext) << "\n" << hex(stext) << "\n";

    forget(kVeth);
    dp_test::overlay_vteps({});
    krpod_set_prop_buf_ptrs(nullptr, nullptr, nullptr);
    dp_test::host_stop();
    dp_test::dp_stop();
}

}  // namespace
