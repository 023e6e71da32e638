// The MAC table, bridge-domain, VTEP and distributed table messages exchanged
// between the supervisor peer (its own byte layouts) and the module's
// generated codecs: the peer's requests decode to what it meant, and the
// module's replies and notifications read back as encoded. The peer is first
// held against the hand-written vectors.
#include "codec_release.h"
#include "codec_test_util.h"
#include "peers/vectors_l2.h"
#include "rix_agents_bd_codecs.h"
#include "rix_agents_dist_codecs.h"
#include "rix_agents_mac_codecs.h"
#include "rix_agents_vtep_codecs.h"
#include "sup_msgs_l2.h"

#include <gmock/gmock.h>

#include <cstring>
#include <string>

namespace {

using ::testing::ElementsAre;
using namespace sup_peer;

// Helpers below copy this address and overwrite its sixth byte, so entries in one message differ
// while the first five bytes stay fixed. Its first four bytes, 00 11 22 33, also matter on their
// own in the MAC read reply check.
const mac_addr MAC = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// Builds an entry in the peer's form. The argument goes into both the last MAC byte and the
// interface index, so peer_entry(2) has a MAC ending in 02 and if_index 0x1002, and two swapped or
// repeated rows fail the comparison.
l2_entry peer_entry(uint8_t last)
{
    l2_entry e;
    e.mac = MAC;
    e.mac[5] = last;
    // 4100 does not fit in the 12 bits of an on-wire VLAN ID. A codec that masked the field to 12
    // bits would give back 4, so this value shows that the full number is carried.
    e.vlan = 4100;
    e.swbd = 4100;
    e.value_157 = 2;
    e.if_index = 0x1000 + last;
    // 300 is too large for one byte; cut to eight bits it would come back as 44.
    e.age = 300;
    e.flags = 1;
    return e;
}

// Compares field by field because the two sides use unrelated structs, with value_157 on the
// peer's side matched to remote_ip on the module's. The parameter types fix the order: the peer's
// entry goes first even where the module produced the data. EXPECT is used throughout, so one call
// reports all the fields that differ.
void expect_entry(const l2_entry &want, const rix_agents_l2_entry_t &got)
{
    EXPECT_EQ(0, std::memcmp(want.mac.data(), got.mac, 6));
    EXPECT_EQ(want.vlan, got.vlan);
    EXPECT_EQ(want.swbd, got.swbd);
    EXPECT_EQ(want.value_157, got.remote_ip);
    EXPECT_EQ(want.if_index, got.if_index);
    EXPECT_EQ(want.age, got.age);
    EXPECT_EQ(want.flags, got.flags);
}

// Counterpart of peer_entry for messages the module encodes. Its interface indexes start at 0x2000
// instead of 0x1000, and its VLAN, age and flags differ too, so the two kinds of entry cannot be
// mistaken for each other. The braces zero the struct, and remote_ip stays 0, which expect_entry
// then requires of value_157.
rix_agents_l2_entry_t module_entry(uint8_t last)
{
    rix_agents_l2_entry_t e{};
    std::memcpy(e.mac, MAC.data(), 6);
    e.mac[5] = last;
    e.vlan = 10;
    e.swbd = 0;
    e.if_index = 0x2000 + last;
    e.age = 5;
    e.flags = 2;
    return e;
}

// Wraps an IPv4 address given as a host number, so 0x0A000001 means 10.0.0.1. Family 1 is the same
// value the tests put in the module's af field for IPv4; family 2 appears with a 16-byte address.
inet peer_v4(uint32_t ip)
{
    inet i;
    i.family = 1;
    i.v4 = ip;
    return i;
}

// Reads the first four bytes of the address array as a host integer. The tests that fill an
// inet_addr_t copy a host integer in the same way, so neither side swaps bytes. The copy through
// memcpy avoids an unaligned or aliased read of the byte array.
uint32_t host_v4(const inet_addr_t &a)
{
    uint32_t v;
    std::memcpy(&v, a.a, 4);
    return v;
}

// Adds nothing to CodecTest; it gives this group of tests its own suite name.
class ExchangeL2 : public CodecTest {};

// Pins the peer to fixed bytes before it is used as the judge of the module. Without this, a
// mistake in a peer layout could show up in the later tests as a module failure.
TEST_F(ExchangeL2, PeerAgreesWithTheHandWrittenVectors)
{
    secure_mac s;
    ASSERT_TRUE(parse_secure_new_learn(vectors::secure_new_learn, &s));
    EXPECT_EQ(5u, s.if_index);
    EXPECT_EQ(10u, s.vlan);
    EXPECT_EQ(MAC, s.mac);
    // The same address is encoded with two different size arguments, each held against its own
    // vector.
    EXPECT_EQ(vectors::inet_v4_16, inet_array(peer_v4(0x0A000001), 16));
    EXPECT_EQ(vectors::inet_v4_32, inet_array(peer_v4(0x0A000001), 32));
    status_rsp p;
    ASSERT_TRUE(parse_pvlan_assoc_rsp(vectors::pvlan_assoc_rsp, &p));
    EXPECT_EQ(8u, p.token);
    EXPECT_EQ(3u, p.status);
    EXPECT_EQ(vectors::clear_stale, build_clear_stale(2, 0x55));
    EXPECT_EQ(vectors::version_publish, build_version_publish({{4097, 7, 8}}));
    swbd_info_req r;
    ASSERT_TRUE(parse_get_swbd_info_req(vectors::get_swbd_info_req, &r));
    EXPECT_EQ(9u, r.token);
    EXPECT_EQ(1u, r.msg_type);
    ASSERT_EQ(1u, r.versions.size());
    EXPECT_EQ((swbd_version{4097, 7, 8}), r.versions[0]);
    // Rebuilding the request from the parsed struct must give the original bytes, so parser and
    // builder are both tied to the vector and cannot agree on a shared mistake.
    EXPECT_EQ(vectors::get_swbd_info_req, build_get_swbd_info_req(r));

    mac_update u;
    u.token = 5;
    swbd_macs b;
    b.swbd = 4097;
    b.version = 2;
    b.has_list = true;
    mac_entry e;
    e.op = 1;
    e.if_index = 9;
    e.mac = MAC;
    e.vtep_addr = peer_v4(0x0A000001);
    e.module = 3;
    b.macs = {e};
    u.bds = {b};
    // The vector's length is checked on its own, so a byte lost or added in the hand-written data
    // is reported as such and not just as a mismatch with the builder.
    EXPECT_EQ(245u, vectors::mac_update_one.size());
    EXPECT_EQ(vectors::mac_update_one, build_mac_update(u));
    mac_update back;
    ASSERT_TRUE(parse_mac_update(vectors::mac_update_one, &back));
    ASSERT_EQ(1u, back.bds.size());
    ASSERT_EQ(1u, back.bds[0].macs.size());
    // Whole-struct equality also covers the members not set above, such as has_ip_list, which must
    // come back at their defaults.
    EXPECT_EQ(e, back.bds[0].macs[0]);
}

// The module's encoding of the same update is the hand-written vector too.
TEST_F(ExchangeL2, ModuleEncodesTheHandWrittenMacUpdate)
{
    // The constructor argument is the extra room behind the header for the trailing array, here
    // one MAC entry. Fields left unset, such as the entry's vm_ip_list, have to read as zero for
    // the result to match the vector.
    block_of<rix_agents_mac_list_t> l(sizeof(rix_agents_mac_entry_t));
    l->mac_count = 1;
    l->mac_entry[0].op = 1;
    l->mac_entry[0].if_index = 9;
    std::memcpy(l->mac_entry[0].mac, MAC.data(), 6);
    l->mac_entry[0].vtep_addr.af = 1;
    uint32_t ip = 0x0A000001;
    std::memcpy(l->mac_entry[0].vtep_addr.a, &ip, 4);
    l->mac_entry[0].module = 3;
    block_of<rix_agents_mac_update_t> u(sizeof(rix_agents_swbd_mac_list_t));
    u->rr_token = 5;
    u->swbd_count = 1;
    u->swbd_mac_list[0].swbd = 4097;
    u->swbd_mac_list[0].mac_version = 2;
    // The update stores a plain pointer to the list held by l, so l must stay alive and unchanged
    // until encode_with has walked it.
    u->swbd_mac_list[0].mac_list = &*l;
    EXPECT_EQ(vectors::mac_update_one, encode_with(rix_agents_mac_update_to_tlv, *u));
}

// ---- Requests the peer builds (148496 .. 284674, and the 148558 reply) ----

TEST_F(ExchangeL2, MacTableRequestsDecodeToWhatThePeerMeant)
{
    {   // 148498
        // The pattern for the decoding tests: the peer builds bytes, the module's decoder turns
        // them into one struct on kr_agent_heap, and the test frees it. A null result means the
        // decode failed.
        auto *r = decode_with(rix_agents_static_mac_req_payld_to_struct,
                         build_static_mac_req(1, 0x77, {peer_entry(1), peer_entry(2)}));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(1u, r->req_type);
        EXPECT_EQ(0x77u, r->rr_token);
        // The count is asserted, not just expected, because the next lines index the array; ASSERT
        // leaves the test function at once on a mismatch, so no entry beyond the decoded count is
        // read.
        ASSERT_EQ(2u, r->list_cnt);
        expect_entry(peer_entry(1), r->entries[0]);
        expect_entry(peer_entry(2), r->entries[1]);
        kr_heap_free(kr_agent_heap, r);
    }
    {   // 148499
        auto *r = decode_with(rix_agents_smlist_cfg_dnld_req_msg_to_struct, build_smlist_req(1, 0x78, {peer_entry(3)}));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(1u, r->version);
        ASSERT_EQ(1u, r->num_req);
        expect_entry(peer_entry(3), r->entries[0]);
        kr_heap_free(kr_agent_heap, r);
    }
    {   // 148500 and 148520
        get_mac_req q;
        q.token = 0x79;
        q.cli_kind = 2;
        q.cookie_valid = 1;
        // Both fields get a run of distinct bytes, 1 to 11 for the cookie and 0x80 to 0xA7 for the
        // filter. A field copied from the wrong offset or cut short therefore fails memcmp.
        for (int i = 0; i < 11; i++) q.cookie[i] = uint8_t(i + 1);
        for (int i = 0; i < 40; i++) q.cli[i] = uint8_t(0x80 + i);
        q.swbd_bytes = {0, 0, 0, 0, 0x01, 0x10};
        q.bd_name = "segment-blue";
        q.read_kind = 2;
        q.bd_by_name = 1;
        q.options = 1;
        auto *r = decode_with(rix_agents_get_mac_req_msg_to_struct, build_get_mac_req(q));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(0x79u, r->rr_token);
        // The peer and the module name these fields differently: cli_kind arrives as cli_req,
        // swbd_bytes as vlan_req, read_kind as get_option, bd_by_name as single_bd and options as
        // count_only.
        EXPECT_EQ(2u, r->cli_req);
        EXPECT_EQ(0, std::memcmp(q.cookie.data(), r->cookie, 11));
        EXPECT_EQ(0, std::memcmp(q.cli.data(), r->cli_filter, 40));
        // Compared as six raw bytes, not as a number, so the order the peer wrote must survive
        // decoding.
        EXPECT_EQ(0, std::memcmp(q.swbd_bytes.data(), r->vlan_req, 6));
        EXPECT_EQ("segment-blue", std::string(reinterpret_cast<char *>(r->bd_name)));
        EXPECT_EQ(2, r->get_option);
        EXPECT_EQ(1, r->single_bd);
        EXPECT_EQ(1, r->count_only);
        kr_heap_free(kr_agent_heap, r);
    }
    {   // 148514
        auto *r = decode_with(rix_agents_aging_req_msg_to_struct, build_aging_req(0x7A, 1, 600, 4));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(0x7Au, r->rr_token);
        EXPECT_EQ(1u, r->global);
        EXPECT_EQ(600u, r->aging_time);
        // The builder takes no VLAN list, so a global request must decode with a count of zero.
        EXPECT_EQ(0u, r->num_vlans);
        EXPECT_EQ(4u, r->value_87);
        kr_heap_free(kr_agent_heap, r);
    }
    {   // 148516
        auto *r = decode_with(rix_agents_flush_mac_req_msg_to_struct, build_flush_mac_req(0x7B, 2, 0x1005, 0, MAC, "seg"));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(2u, r->flags);
        EXPECT_EQ(0x1005u, r->if_index);
        EXPECT_EQ(0, std::memcmp(MAC.data(), r->mac, 6));
        EXPECT_EQ("seg", std::string(reinterpret_cast<char *>(r->bd_name)));
        kr_heap_free(kr_agent_heap, r);
    }
    {   // 148537
        auto *r = decode_with(rix_agents_uufb_req_msg_to_struct, build_uufb_req(0x7C, 1));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(0x7Cu, r->rr_token);
        EXPECT_EQ(1u, r->enable);
        kr_heap_free(kr_agent_heap, r);
    }
}

TEST_F(ExchangeL2, BridgeDomainAndMappingRequestsDecodeToWhatThePeerMeant)
{
    {   // 148496
        bd_config c;
        c.is_create = 1;
        c.token = 0x80;
        // The two names cover both ends: an empty one and one of 128 characters. The multicast
        // groups are host numbers, 0xE1000001 being 225.0.0.1.
        c.bds = {{4096, 100, 1, 2, 3, 5000, 0xE1000001, 1, 2, "", 0, 1},
                 {4097, 101, 1, 2, 3, 5001, 0xE1000002, 1, 2, std::string(128, 'z'), 0, 5}};
        auto *r = decode_with(rix_agents_bd_config_payld_to_struct, build_bd_config(c));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(1, r->is_create);
        EXPECT_EQ(0x80u, r->rr_token);
        ASSERT_EQ(2u, r->num_bds);
        for (int i = 0; i < 2; i++) {
            const bd_info &w = c.bds[i];
            const rix_agents_bd_info_t &g = r->bd_list[i];
            EXPECT_EQ(w.swbd, g.swbd);
            EXPECT_EQ(w.vlan, g.vlan);
            EXPECT_EQ(w.vdc, g.vdc);
            EXPECT_EQ(w.vlan_type, g.vlan_type);
            EXPECT_EQ(w.type, g.type);
            EXPECT_EQ(w.segid, g.segid);
            EXPECT_EQ(w.mcast_ip, g.mcast_ip);
            EXPECT_EQ(w.encap_mode, g.encap_mode);
            EXPECT_EQ(w.vff_mode, g.vff_mode);
            // The name is read as a C string. For the second domain this passes if a zero byte
            // follows the 128th character; otherwise the read would run on into whatever comes
            // next and the strings would differ.
            EXPECT_EQ(w.name, std::string(reinterpret_cast<const char *>(g.bd_name)));
            EXPECT_EQ(w.cfg_flags, g.cfg_flags);
        }
        kr_heap_free(kr_agent_heap, r);
    }
    {   // 148538
        seg_bd_config c;
        c.oper = 3;
        c.token = 0x81;
        c.bds = {{1, 4096, 7000, 0xE1000003, 1, 0, 0, 7}};
        auto *r = decode_with(rix_agents_seg_bd_config_payld_to_struct, build_seg_bd_config(c));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(3, r->oper);
        ASSERT_EQ(1u, r->num_bds);
        EXPECT_EQ(7000u, r->bd_list[0].segid);
        EXPECT_EQ(0xE1000003u, r->bd_list[0].mcast_group);
        EXPECT_EQ(7u, r->bd_list[0].cfg_flags);
        kr_heap_free(kr_agent_heap, r);
    }
    {   // 148503
        auto *r = decode_with(rix_agents_pvlan_assoc_req_payld_to_struct,
                         build_pvlan_assoc_req(0, 1, 100, 0x82, {{101, 2}, {102, 3}}));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(100u, r->primary_vlan);
        EXPECT_EQ(0x82u, r->rr_token);
        ASSERT_EQ(2u, r->num_entries);
        // Checking the second entry proves the record size as well as the fields: with a wrong
        // stride, the first record could still look right while this one would be read from the
        // wrong place.
        EXPECT_EQ(102u, r->entries[1].sec_vlan);
        EXPECT_EQ(3u, r->entries[1].sec_vlan_type);
        kr_heap_free(kr_agent_heap, r);
    }
    {   // 284674
        auto *r = decode_with(rix_agents_vff_config_data_to_struct, build_vff_config(MAC, 1));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(0, std::memcmp(MAC.data(), r->mac, 6));
        EXPECT_EQ(1u, r->flags);
        kr_heap_free(kr_agent_heap, r);
    }
    {   // 148562
        mapping_config c;
        c.create = 1;
        c.token = 0x83;
        c.if_index = {0x1001, 0x1002};
        // This message carries two counted arrays, interface indexes and mappings, each with its
        // own count. The second element of each is checked, so a list that starts at the wrong
        // offset shows. The second mapping has an empty name and must still keep its VLAN, 11.
        c.mappings = {{"seg-a", 10, 1, 0}, {"", 11, 2, 0}};
        auto *r = decode_with(rix_agents_vlan_vxlan_mapping_config_payld_to_struct, build_mapping_config(c));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(1, r->create);
        EXPECT_EQ(0x83u, r->rr_token);
        EXPECT_EQ(2u, r->num_if_index);
        EXPECT_EQ(0x1002u, r->if_index[1]);
        ASSERT_EQ(2u, r->list_cnt);
        EXPECT_EQ("seg-a", std::string(reinterpret_cast<char *>(r->mapping_list[0].bd_name)));
        EXPECT_EQ(11u, r->mapping_list[1].vlan);
        EXPECT_EQ(2u, r->mapping_list[1].value_207);
        kr_heap_free(kr_agent_heap, r);
    }
}

TEST_F(ExchangeL2, DistributedTableRequestsDecodeToWhatThePeerMeant)
{
    {   // 148559
        auto *r = decode_with(rix_agents_swbd_version_publish_pld_to_struct, build_version_publish({{4097, 7, 8}, {4098, 1, 2}}));
        ASSERT_NE(nullptr, r);
        ASSERT_EQ(2u, r->swbd_count);
        EXPECT_EQ(4098u, r->swbd_version[1].swbd);
        EXPECT_EQ(2u, r->swbd_version[1].vtep_version);
        kr_heap_free(kr_agent_heap, r);
    }
    {   // the table request as a supervisor sends it: its count in host order
        auto *r = decode_with(rix_agents_get_swbd_info_req_to_struct,
                         build_get_swbd_info_req({1, 9, {{4097, 7, 8}, {4098, 3, 4}, {4099, 5, 6}}}));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(9u, r->rr_token);
        // A count read in the wrong byte order would be 0x03000000 instead of 3, and this assert
        // would stop the test before the third version is indexed.
        ASSERT_EQ(3u, r->swbd_count);
        EXPECT_EQ(4099u, r->swbd_version[2].swbd);
        EXPECT_EQ(6u, r->swbd_version[2].vtep_version);
        kr_heap_free(kr_agent_heap, r);
    }
    {   // 148564 and 148566
        auto *r = decode_with(rix_agents_swbd_clear_stale_entries_notify_to_struct, build_clear_stale(2, 0x55));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(2u, r->flags);
        EXPECT_EQ(0x55u, r->rr_token);
        kr_heap_free(kr_agent_heap, r);
    }
    {   // 148553 and 148561
        swbd_vteps with;
        with.swbd = 4097;
        with.version = 3;
        with.has_list = true;
        with.vteps = {{0, 1, peer_v4(0x0A000001)}, {0, 0, peer_v4(0x0A000002)}};
        // This domain leaves has_list at its default, so the message has no VTEP list for it. The
        // decoder must report that as a null vtep_list, which is different from a list with a
        // count of zero.
        swbd_vteps none;
        none.swbd = 4098;
        auto *r = decode_with(rix_agents_swbd_vtep_update_req_to_struct, build_swbd_vtep_update(0x90, {with, none}));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(0x90u, r->rr_token);
        ASSERT_EQ(2u, r->swbd_count);
        EXPECT_EQ(3u, r->swbd_vtep_list[0].vtep_version);
        rix_agents_vtep_list_t *l = r->swbd_vtep_list[0].vtep_list;
        ASSERT_NE(nullptr, l);
        ASSERT_EQ(2u, l->vtep_count);
        EXPECT_EQ(1u, l->vtep[0].notif_type);
        EXPECT_EQ(1u, l->vtep[1].ip.af);
        EXPECT_EQ(0x0A000002u, host_v4(l->vtep[1].ip));
        EXPECT_EQ(nullptr, r->swbd_vtep_list[1].vtep_list);
        // The decoded struct points to separate VTEP lists, so it goes to the matching release
        // helper and not to the single kr_heap_free used for flat messages.
        test_release::swbd_vtep_update_req(r);
    }
    {   // 148557 and 148560: the supervisor's MACs, with a supervisor cookie
        mac_update u;
        u.msg_type = 1;
        u.token = 0x91;
        // The values are type, length, swbd, tick, slot and MAC. Type 1 with length 12 is the form
        // that carries a swbd, so tick and slot stay 0; the decoded cookie is then read as
        // rix_agents_dov_mac_cookie_t.
        u.ck = {1, 12, 4097, 0, 0, MAC};
        swbd_macs b;
        b.swbd = 4097;
        b.version = 9;
        b.has_list = true;
        mac_entry e;
        e.op = 1;
        e.if_index = 0x44;
        e.mac = MAC;
        e.vtep_addr = peer_v4(0xC0A80101);
        e.has_ip_list = true;
        e.vm_ips = {peer_v4(0x0A010101)};
        e.module = 3;
        b.macs = {e, e};
        // The second MAC is a copy of the first without its IP list. Flag and vector are cleared
        // together, and the decoder must give a null vm_ip_list for this entry while the first
        // keeps its one address.
        b.macs[1].has_ip_list = false;
        b.macs[1].vm_ips.clear();
        u.bds = {b};
        auto *r = decode_with(rix_agents_mac_update_to_struct, build_mac_update(u));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(0x91u, r->rr_token);
        EXPECT_EQ(1, r->cookie_type);
        EXPECT_EQ(12, r->cookie_len);
        auto *c = static_cast<rix_agents_dov_mac_cookie_t *>(r->cookie);
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(4097u, c->swbd);
        ASSERT_EQ(1u, r->swbd_count);
        rix_agents_mac_list_t *l = r->swbd_mac_list[0].mac_list;
        ASSERT_NE(nullptr, l);
        ASSERT_EQ(2u, l->mac_count);
        EXPECT_EQ(0x44u, l->mac_entry[0].if_index);
        EXPECT_EQ(0xC0A80101u, host_v4(l->mac_entry[0].vtep_addr));
        ASSERT_NE(nullptr, l->mac_entry[0].vm_ip_list);
        ASSERT_EQ(1u, l->mac_entry[0].vm_ip_list->ip_count);
        EXPECT_EQ(0x0A010101u, host_v4(l->mac_entry[0].vm_ip_list->ip[0]));
        EXPECT_EQ(nullptr, l->mac_entry[1].vm_ip_list);
        test_release::mac_update(r);
    }
    {   // 148558 reply from the supervisor, with the module's cookie
        mac_update_rsp p;
        p.status = 0;
        p.token = 0x92;
        // Type 2 with length 16 is the module's own cookie: swbd is 0, and tick 1234 and slot 3
        // are filled in. The cookie pointer is untyped, so the cast below has to match the type
        // sent here.
        p.ck = {2, 16, 0, 1234, 3, MAC};
        // Statuses exist at two levels. Domain 4097 has status 0 and a list in which the second
        // MAC has status 5; domain 4098 has status 1 and no list, which must decode to a null
        // pointer.
        p.bds = {{4097, 0, true, {{0, MAC}, {5, MAC}}}, {4098, 1, false, {}}};
        auto *r = decode_with(rix_agents_mac_update_rsp_to_struct, build_mac_update_rsp(p));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(0x92u, r->rr_token);
        auto *c = static_cast<rix_agents_rix_mac_cookie_t *>(r->cookie);
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(1234u, c->tick);
        EXPECT_EQ(3u, c->slot);
        ASSERT_EQ(2u, r->swbd_count);
        ASSERT_NE(nullptr, r->swbd_mac_list[0].mac_list);
        ASSERT_EQ(2u, r->swbd_mac_list[0].mac_list->mac_count);
        EXPECT_EQ(5u, r->swbd_mac_list[0].mac_list->mac_entry[1].status);
        EXPECT_EQ(1u, r->swbd_mac_list[1].status);
        EXPECT_EQ(nullptr, r->swbd_mac_list[1].mac_list);
        test_release::mac_update_rsp(r);
    }
}

// ---- What the module encodes ----

TEST_F(ExchangeL2, ModuleRepliesReadBackAsEncoded)
{
    {   // 148498 reply
        block_of<rix_agents_static_mac_rsp_payld_t> r(2 * sizeof(rix_agents_static_mac_rsp_t));
        r->result = 0;
        r->rr_token = 0x77;
        r->num_entries = 2;
        // Each reply row is a status followed by the entry. The statuses 0 and 9 differ, so the
        // check on the second row also catches rows that were swapped.
        r->entries[0] = {0, module_entry(1)};
        r->entries[1] = {9, module_entry(2)};
        static_mac_rsp p;
        ASSERT_TRUE(parse_static_mac_rsp(encode_with(rix_agents_static_mac_rsp_payld_to_tlv, *r), &p));
        EXPECT_EQ(0x77u, p.token);
        ASSERT_EQ(2u, p.rows.size());
        EXPECT_EQ(9u, p.rows[1].first);
        expect_entry(p.rows[1].second, module_entry(2));
    }
    {   // 148499, 148516, 148537, 148514, 148503 replies
        // One result struct is reused for five parsers. The statuses run 3, 4, 5, 6, 7, so a value
        // left over from the previous parse cannot pass for a new one. The module's structs do not
        // agree on member order: {3, 0x78} is status then token, while {0x7B, 4} is token then
        // status.
        status_rsp p;
        ASSERT_TRUE(parse_smlist_rsp(encode_with(rix_agents_smlist_cfg_dnld_rsp_msg_to_tlv,
                                                 rix_agents_smlist_cfg_dnld_rsp_msg_t{3, 0x78}), &p));
        EXPECT_EQ(3u, p.status);
        EXPECT_EQ(0x78u, p.token);
        ASSERT_TRUE(parse_flush_mac_rsp(encode_with(rix_agents_flush_mac_rsp_msg_to_tlv,
                                                    rix_agents_flush_mac_rsp_msg_t{0x7B, 4}), &p));
        EXPECT_EQ(4u, p.status);
        ASSERT_TRUE(parse_uufb_rsp(encode_with(rix_agents_uufb_rsp_msg_to_tlv, rix_agents_uufb_rsp_msg_t{0x7C, 5}), &p));
        EXPECT_EQ(0x7Cu, p.token);
        EXPECT_EQ(5u, p.status);
        rix_agents_aging_rsp_msg_t ag{0x7A, 6, 0};
        ASSERT_TRUE(parse_aging_rsp(encode_with(rix_agents_aging_rsp_msg_to_tlv, ag), &p));
        EXPECT_EQ(6u, p.status);
        EXPECT_EQ(0u, p.count);
        ASSERT_TRUE(parse_pvlan_assoc_rsp(encode_with(rix_agents_pvlan_assoc_rsp_payld_to_tlv,
                                                      rix_agents_pvlan_assoc_rsp_payld_t{7, 0x82}), &p));
        EXPECT_EQ(7u, p.status);
        EXPECT_EQ(0x82u, p.token);
    }
    {   // 148500 reply with entries, and the count-only form
        block_of<rix_agents_get_mac_rsp_msg_t> r(sizeof(rix_agents_l2_entry_t));
        r->done = 1;
        r->num_entries = 1;
        r->rr_token = 0x79;
        r->vlan = 10;
        r->entries[0] = module_entry(7);
        get_mac_rsp p;
        ASSERT_TRUE(parse_get_mac_rsp(encode_with(rix_agents_get_mac_rsp_msg_to_tlv, *r), &p));
        ASSERT_EQ(1u, p.entries.size());
        expect_entry(p.entries[0], module_entry(7));
        // The peer reads this word whether or not there are entries. With one entry present it
        // overlaps the start of the entry, so MAC bytes 00 11 22 33 read on a little-endian host
        // give 0x33221100.
        EXPECT_EQ(0x33221100u, p.word_167) << "the entry's first four bytes as a host number";
        // With num_entries at 0 nothing follows the header, so a plain local without extra room is
        // enough. The two words that overlap an entry in the other form now hold the totals, 17
        // and 32000.
        rix_agents_get_mac_rsp_msg_t only{};
        only.total_entries = 17;
        only.max_entries = 32000;
        ASSERT_TRUE(parse_get_mac_rsp(encode_with(rix_agents_get_mac_rsp_msg_to_tlv, only), &p));
        // p still held one entry from the parse above, so this also requires the parser to empty
        // the vector before filling it.
        EXPECT_TRUE(p.entries.empty());
        EXPECT_EQ(17u, p.word_167);
        EXPECT_EQ(32000u, p.word_168);
    }
    {   // 148496, 148538 and 148562 replies: the request records with statuses
        block_of<rix_agents_bd_config_payld_t> b(sizeof(rix_agents_bd_info_t));
        b->num_bds = 1;
        b->rr_token = 0x80;
        b->bd_list[0].swbd = 4096;
        // Four characters are copied without a terminator; the name ends correctly because the
        // rest of the field is zero.
        std::memcpy(b->bd_list[0].bd_name, "blue", 4);
        b->bd_list[0].status = 12;
        bd_config c;
        ASSERT_TRUE(parse_bd_config(encode_with(rix_agents_bd_config_payld_to_tlv, *b), &c));
        ASSERT_EQ(1u, c.bds.size());
        EXPECT_EQ("blue", c.bds[0].name);
        EXPECT_EQ(12u, c.bds[0].status);

        block_of<rix_agents_seg_bd_config_payld_t> s(sizeof(rix_agents_seg_bd_info_t));
        s->num_bds = 1;
        s->rr_token = 0x81;
        s->bd_list[0].segid = 7000;
        seg_bd_config sc;
        ASSERT_TRUE(parse_seg_bd_config(encode_with(rix_agents_seg_bd_config_payld_to_tlv, *s), &sc));
        ASSERT_EQ(1u, sc.bds.size());
        EXPECT_EQ(7000u, sc.bds[0].segid);
        // No status was set on this record, so the zero must come through as zero and not as a
        // neighbouring field.
        EXPECT_EQ(0u, sc.bds[0].status);

        block_of<rix_agents_vlan_vxlan_mapping_config_payld_t> m(sizeof(rix_agents_vlan_vxlan_mapping_config_t));
        m->rr_token = 0x83;
        m->list_cnt = 1;
        m->num_if_index = 1;
        m->if_index[0] = 0x1001;
        std::memcpy(m->mapping_list[0].bd_name, "seg-a", 5);
        m->mapping_list[0].vlan = 10;
        m->mapping_list[0].status = 22;
        mapping_config mc;
        ASSERT_TRUE(parse_mapping_config(encode_with(rix_agents_vlan_vxlan_mapping_config_payld_to_tlv, *m), &mc));
        EXPECT_THAT(mc.if_index, ElementsAre(0x1001u));
        ASSERT_EQ(1u, mc.mappings.size());
        // The expected mapping lists name, VLAN, value_207 and status. value_207 was never set, so
        // it has to read back as 0 between the VLAN 10 and the status 22.
        EXPECT_EQ((mapping{"seg-a", 10, 0, 22}), mc.mappings[0]);
    }
}

TEST_F(ExchangeL2, ModuleNotificationsReadBackAsEncoded)
{
    {   // 21597
        // The braces set if_index 5 and VLAN 10 in member order. The address is copied afterwards
        // because MAC is a std::array and cannot initialise a C array member.
        rix_agents_secure_new_learn_notif_t n{5, 10, {}};
        std::memcpy(n.mac, MAC.data(), 6);
        secure_mac s;
        ASSERT_TRUE(parse_secure_new_learn(encode_with(rix_agents_secure_new_learn_notif_to_tlv, n), &s));
        EXPECT_EQ(5u, s.if_index);
        EXPECT_EQ(MAC, s.mac);
    }
    {   // 25605
        rix_agents_dyn_sec_mac_aged_notif_t n{};
        n.num_entries = 1;
        n.if_index = 6;
        n.vlan = 11;
        std::memcpy(n.mac, MAC.data(), 6);
        secure_mac s;
        ASSERT_TRUE(parse_dyn_sec_mac_aged(encode_with(rix_agents_dyn_sec_mac_aged_notif_to_tlv, n), &s));
        EXPECT_EQ(1u, s.count);
        EXPECT_EQ(6u, s.if_index);
        EXPECT_EQ(11u, s.vlan);
    }
    {   // 148552, and the answer to 148554
        block_of<rix_agents_vtep_info_update_t> u(2 * sizeof(rix_agents_vtep_info_t));
        u->num_vteps = 2;
        u->vteps[0].if_index = 0x3001;
        u->vteps[0].vtep.notif_type = 1;
        u->vteps[0].vtep.ip.af = 1;
        uint32_t ip = 0x0A000001;
        std::memcpy(u->vteps[0].vtep.ip.a, &ip, 4);
        // The second VTEP gets nothing but an address family, so its interface index must read
        // back as 0 and not repeat 0x3001 from the first record.
        u->vteps[1].vtep.ip.af = 1;
        std::vector<std::pair<uint32_t, vtep>> got;
        ASSERT_TRUE(parse_vtep_info_update(encode_with(rix_agents_vtep_info_update_to_tlv, *u), &got));
        ASSERT_EQ(2u, got.size());
        EXPECT_EQ(0x3001u, got[0].first);
        EXPECT_EQ((vtep{0, 1, peer_v4(0x0A000001)}), got[0].second);
        EXPECT_EQ(0u, got[1].first);
    }
    {   // 148563 and 148565
        block_of<rix_agents_get_swbd_info_req_t> r(sizeof(rix_agents_swbd_version_t));
        r->msg_type = 1;
        r->rr_token = 9;
        r->swbd_count = 1;
        r->swbd_version[0] = {4097, 7, 8};
        bytes a = encode_with(rix_agents_get_swbd_info_req_to_tlv, *r);
        // The peer's builder is held to this same vector in the first test, so equality here means
        // both sides produce identical bytes for the same request.
        EXPECT_EQ(vectors::get_swbd_info_req, a);
        swbd_info_req p;
        ASSERT_TRUE(parse_get_swbd_info_req(a, &p));
        EXPECT_EQ(9u, p.token);
    }
    {   // 148558 from the module: its learnt MACs with its own cookie
        // The message is assembled from separate locals: the update points to this cookie and to
        // the MAC list, and the list's entry points to the IP list. All of them must outlive the
        // encode_with call, which follows the pointers.
        rix_agents_rix_mac_cookie_t ck{};
        ck.tick = 55;
        ck.slot = 4;
        std::memcpy(ck.mac, MAC.data(), 6);
        block_of<rix_agents_mac_list_t> l(sizeof(rix_agents_mac_entry_t));
        l->mac_count = 1;
        l->mac_entry[0].op = 1;
        l->mac_entry[0].if_index = 0x45;
        std::memcpy(l->mac_entry[0].mac, MAC.data(), 6);
        l->mac_entry[0].vtep_addr.af = 1;
        uint32_t ip = 0xC0A80102;
        std::memcpy(l->mac_entry[0].vtep_addr.a, &ip, 4);
        block_of<rix_agents_ip_list_t> ips(sizeof(inet_addr_t));
        ips->ip_count = 1;
        ips->ip[0].af = 2;
        // Fills all sixteen address bytes with a falling run, 0xFE down to 0xEF, so the first byte
        // differs from the last.
        for (int i = 0; i < 16; i++) ips->ip[0].a[i] = uint8_t(0xFE - i);
        l->mac_entry[0].vm_ip_list = &*ips;
        block_of<rix_agents_mac_update_t> u(sizeof(rix_agents_swbd_mac_list_t));
        u->rr_token = 0x93;
        u->cookie_type = 2;
        // The length comes from the struct itself, so the cookie type and the size announced for
        // it stay in step if the struct changes.
        u->cookie_len = sizeof ck;
        u->cookie = &ck;
        u->swbd_count = 1;
        u->swbd_mac_list[0].swbd = 4097;
        u->swbd_mac_list[0].mac_version = 2;
        u->swbd_mac_list[0].mac_list = &*l;
        mac_update p;
        ASSERT_TRUE(parse_mac_update(encode_with(rix_agents_mac_update_to_tlv, *u), &p));
        EXPECT_EQ(0x93u, p.token);
        EXPECT_EQ(2, p.ck.type);
        EXPECT_EQ(55u, p.ck.tick);
        EXPECT_EQ(4u, p.ck.slot);
        ASSERT_EQ(1u, p.bds.size());
        ASSERT_EQ(1u, p.bds[0].macs.size());
        const mac_entry &e = p.bds[0].macs[0];
        EXPECT_EQ(0x45u, e.if_index);
        // Compares family and address together, 0xC0A80102 being 192.168.1.2. The VM address below
        // uses family 2, so one entry carries both address kinds and each must keep its own.
        EXPECT_EQ(peer_v4(0xC0A80102), e.vtep_addr);
        ASSERT_EQ(1u, e.vm_ips.size());
        EXPECT_EQ(2u, e.vm_ips[0].family);
        EXPECT_EQ(0xFE, e.vm_ips[0].v6[0]);
    }
}

}   // namespace
