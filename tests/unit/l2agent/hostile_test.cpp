// Requests a supervisor should never send, cut or forged from the peer's own
// encodings: each is logged and dropped without an answer and without a
// data-path change (run under ASan too: nothing is read past a payload).
#include <algorithm>
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "l2_env.h"

namespace {

using namespace l2_test;

// 'a' with the u32 value of TLV 'type' replaced by 'v'.
bytes with_u32(bytes a, uint16_t type, uint32_t v)
{
    // Starts behind the four-byte count word and tries every byte offset instead of stepping from
    // TLV to TLV. The first place that looks like the type with length 4 wins, so the wanted TLV
    // must come before any data that resembles it. The bound leaves room for the header and the
    // value.
    for (size_t i = 4; i + 8 <= a.size(); i++)
        if (kr_get_be16(&a[i]) == type && kr_get_be16(&a[i + 2]) == 4) {
            kr_put_be32(&a[i + 4], v);
            return a;
        }
    ADD_FAILURE() << "no TLV " << type;
    return a;
}

bytes cut(bytes a, size_t n)
{
    // The count word stays as it was, so the payload promises more than it holds. n must not
    // exceed the size, or the unsigned subtraction wraps.
    a.resize(a.size() - n);
    return a;
}

// The count word raised past the TLVs that follow it.
bytes overcounted(bytes a)
{
    kr_put_be32(a.data(), kr_get_be32(a.data()) + 3);
    return a;
}

// A 128-character name whose terminating zero is replaced by one more character.
bytes unterminated(bytes a)
{
    const std::string name(128, 'n');
    auto at = std::search(a.begin(), a.end(), name.begin(), name.end());
    // The end test comes before the read of the byte behind the name. Anything but a zero there
    // means the encoding is not the expected one, and the case fails loudly instead of sending an
    // unforged request.
    if (at == a.end() || at + 128 == a.end() || *(at + 128) != 0) {
        ADD_FAILURE() << "no name";
        return a;
    }
    *(at + 128) = 'n';
    return a;
}

sup_peer::l2_entry entry(uint32_t n)
{
    sup_peer::l2_entry e;
    e.mac = mac_n(n, 0xa0);
    e.vlan = uint16_t(kVlanA);
    e.if_index = uplink_if(17);
    e.flags = 0x20;
    return e;
}

class Hostile : public Env {};

TEST_F(Hostile, CutForgedAndOvercountedRequestsAreDropped)
{
    const uint32_t hwbd = make_bd(kVlanA);
    // This entry must outlive all the requests below. Its index 99 keeps it apart from the entries
    // 1 to 3 that they carry.
    add_mac(hwbd, mac_n(99, 0xa0), 50);
    sup_peer::get_mac_req q;
    q.token = 5;
    // The name needs its full 128 characters, because unterminated() searches for exactly that run
    // and overwrites the zero behind it.
    q.bd_name = std::string(128, 'n');
    q.read_kind = 2;
    q.bd_by_name = 1;
    // Both query handlers get forgeries of this one payload, since they decode the same request
    // layout.
    const bytes get_mac = sup_peer::build_get_mac_req(q);
    const bytes smac = sup_peer::build_static_mac_req(1, 6, {entry(1)});
    const bytes smlist = sup_peer::build_smlist_req(1, 7, {entry(2), entry(3)});
    const bytes flush = sup_peer::build_flush_mac_req(8, 2, 0, 0, mac6{}, std::string(128, 'n'));
    struct Case {
        const char *name;
        kr_agent_handler_t handler;
        uint32_t opcode;
        bytes payload;
    };
    const Case cases[] = {
        {"a whole-table query cut in its last TLV", kr_l2_agent_get_mac, 148500, cut(get_mac, 1)},
        {"a whole-table query counting more TLVs than it has", kr_l2_agent_get_mac, 148500, overcounted(get_mac)},
        {"a whole-table query with an unterminated name", kr_l2_agent_get_mac, 148500, unterminated(get_mac)},
        {"a one-VLAN query cut short", kr_l2_agent_get_mac_vlan, 148520, cut(get_mac, 150)},
        {"a one-VLAN query with an unterminated name", kr_l2_agent_get_mac_vlan, 148520, unterminated(get_mac)},
        {"a static MAC request cut in its entry", kr_l2_agent_rix_static_mac_req, 148498, cut(smac, 9)},
        {"a static MAC request naming three entries and sending one", kr_l2_agent_rix_static_mac_req, 148498,
         with_u32(smac, 11, 3)},
        {"a static MAC request counting more TLVs than it has", kr_l2_agent_rix_static_mac_req, 148498,
         overcounted(smac)},
        {"a list download naming five entries and sending two", kr_l2_agent_rix_dnld_smlist_cfg, 148499,
         with_u32(smlist, 52, 5)},
        {"a list download cut short", kr_l2_agent_rix_dnld_smlist_cfg, 148499, cut(smlist, 20)},
        {"a flush with an unterminated name", kr_l2_agent_flush_mac, 148516, unterminated(flush)},
        {"a flush counting more TLVs than it has", kr_l2_agent_flush_mac, 148516, overcounted(flush)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs empty records, otherwise the error line of the case before would satisfy
        // the log check and earlier data-path calls would be counted.
        agent_env::clear_records();
        EXPECT_EQ(call(c.handler, c.opcode, c.payload), -1);
        EXPECT_TRUE(replies().empty());
        EXPECT_TRUE(logged("L2INFRA_AG_TLV_ERR Failed to get struct from TLV"));
        // A request has to be decoded in full before anything is applied: a list naming five
        // entries and sending two must not install the two.
        for (uint32_t op : {15u, 17u, 18u, 19u, 759u}) EXPECT_EQ(agent_env::count_calls(op), 0u) << op;
    }
    EXPECT_TRUE(lookup_mac(hwbd, mac_n(99, 0xa0)));
    // Entry 1 is carried by the static MAC requests, so finding it would mean that a dropped
    // request had still been applied.
    EXPECT_FALSE(lookup_mac(hwbd, mac_n(1, 0xa0)));
}

}  // namespace
