// The MAC table, bridge-domain, VTEP and distributed table messages on the
// link: MTS messages of their opcodes in AIPC frames over a socket pair,
// between the supervisor peer and the agent's runtime. Whoever speaks first
// builds its message its own way (the peer from its byte layouts, the agent
// with the generated codecs); the other side decodes it with its own reader
// and answers, and the first side reads that answer back.
#include "codec_release.h"
#include "codec_test_util.h"
#include "rix_agents_bd_codecs.h"
#include "rix_agents_dist_codecs.h"
#include "rix_agents_mac_codecs.h"
#include "rix_agents_vtep_codecs.h"
#include "link_exchange.h"
#include "sup_msgs_l2.h"

#include <cstring>
#include <string>

namespace {

using namespace link_exchange;
using namespace sup_peer;

// Drives six message exchanges, each a row of the cases table that names up to three functions.
// The first builds the opening message, the second decodes it and returns an answer or empty
// bytes, and the third, where there is one, reads that answer back. Both sides compare against
// values built here, such as peer_entry(), bds() and mappings(), so a field that moves or changes
// on the way fails. The single test walks the table in order and gives each case its own token.
const mac_addr MAC = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// Only the last octet varies, so a MAC also tells which row it belongs to: mac_n(0xA1) is
// 00:11:22:33:44:a1, and the agent checks mac[5] against the loop index.
mac_addr mac_n(uint8_t last)
{
    mac_addr m = MAC;
    m[5] = last;
    return m;
}

inet v4(uint32_t ip)
{
    inet i;
    i.v4 = ip;
    return i;
}

// Takes the first four address bytes as an integer in the machine's own byte order, with no swap.
// rix_update_agent() writes its VTEP address the same way. The copy avoids relying on the array's
// alignment.
uint32_t host_v4(const inet_addr_t &a)
{
    uint32_t v;
    std::memcpy(&v, a.a, 4);
    return v;
}

// ---- MAC table: static MACs (148498) and a learnt secure MAC (21597) ----

l2_entry peer_entry(uint8_t last)
{
    // The argument goes into both the MAC and the 0x1000-based value, so two entries never compare
    // equal: peer_entry(2) carries 0x1002. Rows that changed places would be noticed.
    return {mac_n(last), 4100, 4100, 2, 0x1000u + last, 300, 1};
}

bytes static_macs_req() { return build_static_mac_req(1, 0x77, {peer_entry(1), peer_entry(2)}); }

bytes static_macs_agent(const bytes &in)
{
    auto *r = decode_with(rix_agents_static_mac_req_payld_to_struct, in);
    if (r == nullptr) return {};
    EXPECT_EQ(1u, r->req_type);
    EXPECT_EQ(2u, r->list_cnt);
    // The rows follow the struct in the same block, so room for list_cnt of them is asked for on
    // top of it. The loop below writes that many.
    block_of<rix_agents_static_mac_rsp_payld_t> rsp(r->list_cnt * sizeof(rix_agents_static_mac_rsp_t));
    rsp->rr_token = r->rr_token;
    rsp->num_entries = r->list_cnt;
    for (uint32_t i = 0; i < r->list_cnt; i++) {
        const rix_agents_l2_entry_t &e = r->entries[i];
        l2_entry got;
        std::memcpy(got.mac.data(), e.mac, 6);
        got.vlan = e.vlan;
        got.swbd = e.swbd;
        got.value_157 = e.remote_ip;
        got.if_index = e.if_index;
        got.age = e.age;
        got.flags = e.flags;
        EXPECT_EQ(peer_entry(uint8_t(i + 1)), got);
        // Row 0 gets status 0 and row 1 gets 9, so the peer can tell that each status stayed with
        // its row. The entry is copied by value, which is why r can be freed before the reply is
        // encoded.
        rsp->entries[i] = {i == 1 ? 9u : 0u, e};
    }
    kr_heap_free(kr_agent_heap, r);
    return encode_with(rix_agents_static_mac_rsp_payld_to_tlv, *rsp);
}

// ASSERT leaves the function at once, and GoogleTest allows it only where the return type is void.
// The indexing of rows 0 and 1 depends on that early exit.
void static_macs_peer(const bytes &in)
{
    static_mac_rsp p;
    ASSERT_TRUE(parse_static_mac_rsp(in, &p));
    EXPECT_EQ(0x77u, p.token);
    ASSERT_EQ(2u, p.rows.size());
    EXPECT_EQ(0u, p.rows[0].first);
    EXPECT_EQ(9u, p.rows[1].first);
    EXPECT_EQ(peer_entry(1), p.rows[0].second);
    EXPECT_EQ(peer_entry(2), p.rows[1].second);
}

bytes secure_learn_agent()
{
    rix_agents_secure_new_learn_notif_t n{5, 10, {}};
    std::memcpy(n.mac, MAC.data(), 6);
    return encode_with(rix_agents_secure_new_learn_notif_to_tlv, n);
}

// A notification gets no reply, so this returns empty bytes and the case has no third function.
bytes secure_learn_peer(const bytes &in)
{
    secure_mac s;
    EXPECT_TRUE(parse_secure_new_learn(in, &s));
    EXPECT_EQ(5u, s.if_index);
    EXPECT_EQ(10u, s.vlan);
    EXPECT_EQ(MAC, s.mac);
    return {};
}

// ---- Bridge domains (148496): names of 0, 5 and 128 characters ----

const bd_config &bds()
{
    // Built once on first use and then shared by reference, so the builder, the agent's checks and
    // the peer's checks all see the same three domains.
    static const bd_config c = {1, 0x80,
                                {{4096, 100, 1, 2, 3, 5000, 0xE1000001, 1, 2, "", 0, 1},
                                 {4097, 101, 1, 2, 3, 5001, 0xE1000002, 1, 2, "green", 0, 3},
                                 {4098, 102, 1, 2, 3, 5002, 0xE1000003, 1, 2, std::string(128, 'z'), 0, 5}}};
    return c;
}

bytes bd_req() { return build_bd_config(bds()); }

bytes bd_agent(const bytes &in)
{
    auto *r = decode_with(rix_agents_bd_config_payld_to_struct, in);
    if (r == nullptr) return {};
    EXPECT_EQ(1, r->is_create);
    EXPECT_EQ(3u, r->num_bds);
    // The count check above does not stop the function, so the second bound keeps a wrong count
    // from indexing past the three expected domains.
    for (uint32_t i = 0; i < r->num_bds && i < 3; i++) {
        const bd_info &w = bds().bds[i];
        rix_agents_bd_info_t &g = r->bd_list[i];
        EXPECT_EQ(w.swbd, g.swbd);
        EXPECT_EQ(w.vlan, g.vlan);
        EXPECT_EQ(w.segid, g.segid);
        EXPECT_EQ(w.mcast_ip, g.mcast_ip);
        // The name is read up to its terminating NUL, so even the 128-character name needs one
        // after its last character in the decoded struct.
        EXPECT_EQ(w.name, std::string(reinterpret_cast<const char *>(g.bd_name)));
        EXPECT_EQ(w.cfg_flags, g.cfg_flags);
        // The decoded request itself becomes the answer, with statuses 10, 11 and 12 written into
        // it. It therefore has to stay allocated until it has been encoded.
        g.status = 10 + i;
    }
    bytes out = encode_with(rix_agents_bd_config_payld_to_tlv, *r);
    kr_heap_free(kr_agent_heap, r);
    return out;
}

void bd_peer(const bytes &in)
{
    bd_config c;
    ASSERT_TRUE(parse_bd_config(in, &c));
    EXPECT_EQ(0x80u, c.token);
    ASSERT_EQ(3u, c.bds.size());
    for (uint32_t i = 0; i < 3; i++) {
        bd_info want = bds().bds[i];
        want.status = 10 + i;
        EXPECT_EQ(want, c.bds[i]);
    }
}

// ---- VLAN-to-segment mappings (148562) ----

const mapping_config &mappings()
{
    static const mapping_config c = {1, 0x83, {0x1001, 0x1002}, {{"seg-a", 10, 1, 0}, {std::string(128, 'm'), 11, 2, 0}}};
    return c;
}

bytes mapping_req() { return build_mapping_config(mappings()); }

bytes mapping_agent(const bytes &in)
{
    auto *r = decode_with(rix_agents_vlan_vxlan_mapping_config_payld_to_struct, in);
    if (r == nullptr) return {};
    EXPECT_EQ(1, r->create);
    EXPECT_EQ(2u, r->num_if_index);
    EXPECT_EQ(0x1002u, r->if_index[1]);
    EXPECT_EQ(2u, r->list_cnt);
    for (uint32_t i = 0; i < r->list_cnt && i < 2; i++) {
        const mapping &w = mappings().mappings[i];
        EXPECT_EQ(w.name, std::string(reinterpret_cast<const char *>(r->mapping_list[i].bd_name)));
        EXPECT_EQ(w.vlan, r->mapping_list[i].vlan);
        EXPECT_EQ(w.value_207, r->mapping_list[i].value_207);
    }
    r->mapping_list[1].status = 22;
    bytes out = encode_with(rix_agents_vlan_vxlan_mapping_config_payld_to_tlv, *r);
    kr_heap_free(kr_agent_heap, r);
    return out;
}

// The agent sets a status on the second mapping only. The first must come back exactly as it was
// sent, the second with 22 and nothing else changed.
void mapping_peer(const bytes &in)
{
    mapping_config c;
    ASSERT_TRUE(parse_mapping_config(in, &c));
    EXPECT_EQ(0x83u, c.token);
    EXPECT_EQ(mappings().if_index, c.if_index);
    ASSERT_EQ(2u, c.mappings.size());
    EXPECT_EQ(mappings().mappings[0], c.mappings[0]);
    mapping second = mappings().mappings[1];
    second.status = 22;
    EXPECT_EQ(second, c.mappings[1]);
}

// ---- Distributed MACs: the supervisor's update (148557), large enough to
// travel in fragments, and the agent's update with the supervisor's reply
// (148558) ----

constexpr uint32_t DOV_MACS = 30;

bytes dov_update_req()
{
    mac_update u;
    u.msg_type = 1;
    u.token = 0x91;
    u.ck = {1, 12, 4097, 0, 0, MAC};
    swbd_macs b;
    b.swbd = 4097;
    b.version = 9;
    b.has_list = true;
    for (uint32_t i = 0; i < DOV_MACS; i++) {
        mac_entry e;
        e.op = 1;
        e.if_index = 0x40 + i;
        e.mac = mac_n(uint8_t(i));
        e.vtep_addr = v4(0xC0A80100 + i);
        // Even MACs carry one VM address and odd ones no list at all: MAC 4 has 0x0A010104, MAC 5
        // has none. The agent must see a null pointer for the odd ones, not an empty list.
        e.has_ip_list = i % 2 == 0;
        if (e.has_ip_list) e.vm_ips = {v4(0x0A010100 + i)};
        e.module = 3;
        b.macs.push_back(e);
    }
    u.bds = {b};
    return build_mac_update(u);
}

bytes dov_update_agent(const bytes &in)
{
    // Keeps the case honest about its size: if DOV_MACS were lowered too far, the exchange would
    // still pass but no longer exercise fragments.
    EXPECT_GT(in.size(), 2 * sup_link::FRAG_DATA) << "the update needs three fragments or more";
    auto *r = decode_with(rix_agents_mac_update_to_struct, in);
    if (r == nullptr) return {};
    EXPECT_EQ(0x91u, r->rr_token);
    EXPECT_EQ(1, r->cookie_type);
    // The cookie is untyped and cookie_type says which struct it is: 1 for this one, 2 for the
    // rix_agents_rix_mac_cookie_t of the agent's own update.
    auto *c = static_cast<rix_agents_dov_mac_cookie_t *>(r->cookie);
    EXPECT_TRUE(c != nullptr && c->swbd == 4097);
    EXPECT_EQ(1u, r->swbd_count);
    rix_agents_mac_list_t *l = r->swbd_count == 1 ? r->swbd_mac_list[0].mac_list : nullptr;
    EXPECT_NE(nullptr, l);
    if (l != nullptr) {
        EXPECT_EQ(DOV_MACS, l->mac_count);
        for (uint32_t i = 0; i < l->mac_count && i < DOV_MACS; i++) {
            const rix_agents_mac_entry_t &e = l->mac_entry[i];
            EXPECT_EQ(0x40 + i, e.if_index);
            EXPECT_EQ(i, e.mac[5]);
            EXPECT_EQ(0xC0A80100 + i, host_v4(e.vtep_addr));
            if (i % 2 != 0) {
                EXPECT_EQ(nullptr, e.vm_ip_list);
            } else if (e.vm_ip_list == nullptr || e.vm_ip_list->ip_count != 1) {
                ADD_FAILURE() << "MAC " << i << " lost its VM IP list";
            } else {
                EXPECT_EQ(0x0A010100 + i, host_v4(e.vm_ip_list->ip[0]));
            }
        }
    }
    // The cookie, the MAC list and the VM IP lists hang off r by pointer, so it goes to a release
    // helper instead of the single kr_heap_free() that the flat messages above use.
    test_release::mac_update(r);
    return {};
}

// Builds the update from the leaves up: cookie, IP list, MAC list, then the message. The message
// only points at these locals, so they must all live until encode_with() returns.
bytes rix_update_agent()
{
    rix_agents_rix_mac_cookie_t ck{};
    ck.tick = 55;
    ck.slot = 4;
    std::memcpy(ck.mac, MAC.data(), 6);
    block_of<rix_agents_ip_list_t> ips(sizeof(inet_addr_t));
    ips->ip_count = 1;
    ips->ip[0].af = 2;
    // With af 2 all 16 address bytes are filled, from 0xFE down to 0xEF, while the VTEP address
    // with af 1 fills only the first four.
    for (int i = 0; i < 16; i++) ips->ip[0].a[i] = uint8_t(0xFE - i);
    block_of<rix_agents_mac_list_t> l(2 * sizeof(rix_agents_mac_entry_t));
    l->mac_count = 2;
    for (uint32_t i = 0; i < 2; i++) {
        rix_agents_mac_entry_t &e = l->mac_entry[i];
        e.op = 1;
        e.if_index = 0x45 + i;
        std::memcpy(e.mac, mac_n(uint8_t(0xA0 + i)).data(), 6);
        e.vtep_addr.af = 1;
        uint32_t ip = 0xC0A80102;
        std::memcpy(e.vtep_addr.a, &ip, 4);
    }
    l->mac_entry[0].vm_ip_list = &*ips;
    block_of<rix_agents_mac_update_t> u(sizeof(rix_agents_swbd_mac_list_t));
    u->rr_token = 0x93;
    u->cookie_type = 2;
    u->cookie_len = sizeof ck;
    u->cookie = &ck;
    u->swbd_count = 1;
    u->swbd_mac_list[0].swbd = 4097;
    u->swbd_mac_list[0].mac_version = 2;
    u->swbd_mac_list[0].mac_list = &*l;
    return encode_with(rix_agents_mac_update_to_tlv, *u);
}

bytes rix_update_peer(const bytes &in)
{
    mac_update p;
    EXPECT_TRUE(parse_mac_update(in, &p));
    EXPECT_EQ(0x93u, p.token);
    EXPECT_EQ(2, p.ck.type);
    EXPECT_EQ(55u, p.ck.tick);
    EXPECT_EQ(4u, p.ck.slot);
    // This function returns a value, so ASSERT cannot be used. The early return does its job and
    // protects the indexing of both MACs below.
    if (p.bds.size() != 1 || p.bds[0].macs.size() != 2) {
        ADD_FAILURE() << "one bridge domain with two MACs expected";
        return {};
    }
    const mac_entry &e = p.bds[0].macs[0];
    EXPECT_EQ(0x45u, e.if_index);
    EXPECT_EQ(v4(0xC0A80102), e.vtep_addr);
    EXPECT_EQ(1u, e.vm_ips.size());
    EXPECT_FALSE(p.bds[0].macs[1].has_ip_list);
    // The supervisor takes the first MAC and refuses the second.
    mac_update_rsp r;
    r.token = p.token;
    // Token and cookie go back unchanged; the agent recognises its own update by token 0x93, tick
    // 55 and slot 4.
    r.ck = p.ck;
    r.bds = {{p.bds[0].swbd, 0, true, {{0, p.bds[0].macs[0].mac}, {5, p.bds[0].macs[1].mac}}}};
    return build_mac_update_rsp(r);
}

void rix_update_agent_reads(const bytes &in)
{
    auto *r = decode_with(rix_agents_mac_update_rsp_to_struct, in);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0x93u, r->rr_token);
    auto *c = static_cast<rix_agents_rix_mac_cookie_t *>(r->cookie);
    EXPECT_TRUE(c != nullptr && c->tick == 55 && c->slot == 4);
    EXPECT_EQ(1u, r->swbd_count);
    rix_agents_mac_list_rsp_t *l = r->swbd_count == 1 ? r->swbd_mac_list[0].mac_list : nullptr;
    if (l == nullptr || l->mac_count != 2) {
        ADD_FAILURE() << "the reply's MAC statuses are missing";
    } else {
        EXPECT_EQ(4097u, r->swbd_mac_list[0].swbd);
        EXPECT_EQ(0u, l->mac_entry[0].status);
        EXPECT_EQ(5u, l->mac_entry[1].status);
        // 0xA1 is the last octet the agent gave its second MAC (0xA0 + 1), so this shows that
        // status 5 came back beside the right address.
        EXPECT_EQ(0xA1, l->mac_entry[1].mac[5]);
    }
    test_release::mac_update_rsp(r);
}

// ---- The exchange ----

const Case cases[] = {
    {"148498 static MACs", 148498, false, static_macs_req, static_macs_agent, static_macs_peer},
    {"21597 secure MAC learnt", 21597, true, secure_learn_agent, secure_learn_peer, nullptr},
    {"148496 bridge domains", 148496, false, bd_req, bd_agent, bd_peer},
    {"148562 VLAN-to-segment mappings", 148562, false, mapping_req, mapping_agent, mapping_peer},
    {"148557 supervisor's MAC update in fragments", 148557, false, dov_update_req, dov_update_agent, nullptr},
    {"148558 agent's MAC update and the reply", 148558, true, rix_update_agent, rix_update_peer,
     rix_update_agent_reads},
};

class LinkExchangeL2 : public link_exchange::Fixture {};

TEST_F(LinkExchangeL2, EachFamilyTravelsBothWaysAsMtsMessages)
{
    uint32_t token = 0x500;
    for (const Case &c : cases) {
        // The checks sit in functions outside the test body, so the trace adds the case's name to
        // their failure messages.
        SCOPED_TRACE(c.name);
        // The token is raised before use, so the cases run with 0x501 to 0x506. These are separate
        // from the tokens inside the payloads, such as 0x77 or 0x91.
        exchange(c, ++token);
    }
}

}   // namespace
