// The MAC-table queries of the whole table (148500) and of one VLAN
// (148520) over the host's real MAC table: paging and cookies, the walk from
// the VLAN bridge domains into the segment ones, the filters, the count-only
// and module answers, the answer's bytes, and a listing whose cookie address
// ages out between two pages.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "l2_env.h"
#include "sup_tlv.h"

namespace {

using namespace l2_test;
using sup_peer::get_mac_filter;
using sup_peer::get_mac_req;
using sup_peer::get_mac_rsp;
using sup_peer::l2_entry;

constexpr uint32_t kSegSwbd = 5000;

// Adds n entries that differ only in their index, so one tag per call keeps the domains of a test
// from sharing addresses. The defaults make them learned entries on port 50.
void fill(uint32_t hwbd, uint32_t n, uint8_t tag, uint32_t ltl = 50, uint8_t flags = 0)
{
    for (uint32_t i = 0; i < n; i++) add_mac(hwbd, mac_n(i, tag), ltl, flags);
}

get_mac_req all_req(uint32_t token = 7)
{
    get_mac_req r;
    r.token = token;
    return r;
}

// The filter travels as an encoded block inside the request, while the option is a field of its
// own, so a test can combine the two freely.
get_mac_req with_filter(const get_mac_filter &f, uint8_t option = 0)
{
    get_mac_req r = all_req();
    r.cli = sup_peer::get_mac_filter_bytes(f);
    r.read_kind = option;
    return r;
}

std::vector<mac6> macs_in(const get_mac_rsp &r)
{
    std::vector<mac6> out;
    for (const l2_entry &e : r.entries) out.push_back(e.mac);
    return out;
}

// Deletes the entry directly in the data path, as if it had aged out, and hands the address back
// so that the caller can drop it from its own expectation in the same expression. The check is an
// EXPECT because ASSERT needs a function returning void.
mac6 removed_mac(uint32_t hwbd, const mac6 &m)
{
    uint8_t e[KR_BD_FT_ENTRY_BUF_SIZE] = {};
    memcpy(e + KR_FTE_MAC, m.data(), 6);
    kr_put_le32(e + KR_FTE_REMOVE_KIND, 1);
    EXPECT_EQ(dp(KR_OP_REMOVE_BD_FT_ENTRY, hwbd, 2, e, sizeof e), 0);
    return m;
}

class GetMac : public Env {
protected:
    // The whole listing from 'first', page by page through the handler.
    std::vector<get_mac_rsp> listing(const get_mac_req &first, uint32_t opcode = MTS_OPC_RIX_MGR_GET_MAC)
    {
        std::vector<get_mac_rsp> pages;
        // Any opcode other than the whole-table one selects the one-VLAN handler, so a caller
        // passes just one of these two.
        kr_agent_handler_t h = opcode == MTS_OPC_RIX_MGR_GET_MAC ? kr_l2_agent_get_mac : kr_l2_agent_get_mac_vlan;
        EXPECT_TRUE(sup_peer::follow_get_mac(first, [&](const bytes &req) {
            call(h, opcode, req);
            // A page counts only when the call produced exactly one reply; silence or a second
            // reply gives the follower empty bytes instead of a page.
            return replies().size() == 1 ? replies()[0] : bytes();
        }, &pages, 100));
        return pages;
    }
};

TEST_F(GetMac, ThirtyThreeEntriesOfOneVlanComeInTwoPages)
{
    const uint32_t hwbd = make_bd(kVlanA);
    fill(hwbd, 33, 0x10);
    // Taken from the data path before the first query, since the pages have to follow this order.
    // A page holds 32 entries, so order[31] ends the first page and order[32] is all that is left
    // for the second.
    const std::vector<mac6> order = macs_of(hwbd);
    ASSERT_EQ(order.size(), 33u);
    get_mac_rsp p1 = get_mac(all_req(41));
    ASSERT_EQ(p1.entries.size(), 32u);
    EXPECT_EQ(p1.cookie_valid, 1u) << "more";
    EXPECT_EQ(p1.value_82, 0u) << "done";
    EXPECT_EQ(p1.token, 41u);
    EXPECT_EQ(p1.value_154, 0u) << "swbd of a VLAN walk";
    EXPECT_EQ(sup_peer::get_mac_cookie_vlan(p1.cookie), kVlanA);
    // The cookie names the last entry already listed, not the next one to list; the follow-up goes
    // on behind it.
    EXPECT_EQ(sup_peer::get_mac_cookie_mac(p1.cookie), order[31]);
    EXPECT_EQ(macs_in(p1), std::vector<mac6>(order.begin(), order.begin() + 32)) << "the data path's order";
    for (const l2_entry &e : p1.entries) {
        EXPECT_EQ(e.vlan, kVlanA);
        EXPECT_EQ(e.swbd, 0u);
        EXPECT_EQ(e.flags, 0u);
    }
    get_mac_req next = all_req(42);
    // A follow-up has to carry back all three: the valid flag, the cookie and value_154. The last
    // is 0 while the walk is among VLANs and names the software bridge domain once it is in the
    // segments.
    next.cookie_valid = p1.cookie_valid;
    next.cookie = p1.cookie;
    next.value_154 = p1.value_154;
    get_mac_rsp p2 = get_mac(next);
    ASSERT_EQ(p2.entries.size(), 1u);
    EXPECT_EQ(p2.entries[0].mac, order[32]);
    EXPECT_EQ(p2.value_82, 1u);
    EXPECT_EQ(p2.cookie_valid, 0u);
}

// A full page ends the whole-table answer before the handler has found that nothing follows, so 32
// entries take two requests. The one-VLAN query behaves differently and reports the end at once.
TEST_F(GetMac, AnExactFillStillSaysMoreAndTheFollowUpIsEmptyAndDone)
{
    const uint32_t hwbd = make_bd(kVlanA);
    fill(hwbd, 32, 0x11);
    std::vector<get_mac_rsp> pages = listing(all_req());
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].entries.size(), 32u);
    EXPECT_EQ(pages[0].cookie_valid, 1u);
    EXPECT_EQ(pages[0].value_82, 0u);
    EXPECT_TRUE(pages[1].entries.empty());
    EXPECT_EQ(pages[1].value_82, 1u);
}

TEST_F(GetMac, TheWalkGoesFromTheVlansIntoTheSegments)
{
    const uint32_t a = make_bd(kVlanA), b = make_bd(kVlanB);
    const uint32_t seg = make_segment_bd(kSegSwbd, "seg-a", 6000);
    fill(a, 20, 0x12);
    fill(b, 20, 0x13);
    fill(seg, 25, 0x14);
    std::vector<get_mac_rsp> pages = listing(all_req());
    // The 65 entries cut across the domains: page one has 20 of the first VLAN and 12 of the
    // second, page two the other 8 and 24 of the segment, page three the segment's last one.
    ASSERT_EQ(pages.size(), 3u);
    std::vector<l2_entry> all;
    for (const get_mac_rsp &p : pages) all.insert(all.end(), p.entries.begin(), p.entries.end());
    ASSERT_EQ(all.size(), 65u);
    for (size_t i = 0; i < 40; i++) EXPECT_EQ(all[i].vlan, i < 20 ? kVlanA : kVlanB) << i;
    for (size_t i = 40; i < 65; i++) {
        EXPECT_EQ(all[i].vlan, 0u);
        EXPECT_EQ(all[i].swbd, kSegSwbd);
    }
    // The second page ends in the segment: its cookie names the segment's
    // software bridge domain, not a VLAN.
    EXPECT_EQ(sup_peer::get_mac_cookie_vlan(pages[1].cookie), 0u);
    EXPECT_EQ(pages[1].value_154, kSegSwbd);
    EXPECT_EQ(pages[2].value_82, 1u);
    std::set<mac6> seen;
    for (const l2_entry &e : all) EXPECT_TRUE(seen.insert(e.mac).second) << "listed twice";

    // Segments only, and one named segment.
    get_mac_req segs = all_req();
    // Kind 2 leaves out the VLAN domains, so 25 of the 65 entries remain. Naming a segment narrows
    // that further, and a name that matches nothing gives an empty, finished answer and not the
    // full listing.
    segs.read_kind = 2;
    EXPECT_EQ(get_mac(segs).entries.size(), 25u);
    segs.bd_by_name = 1;
    segs.bd_name = "seg-a";
    get_mac_rsp named = get_mac(segs);
    EXPECT_EQ(named.entries.size(), 25u);
    EXPECT_EQ(named.value_82, 1u);
    segs.bd_name = "no-such";
    get_mac_rsp none = get_mac(segs);
    EXPECT_TRUE(none.entries.empty());
    EXPECT_EQ(none.value_82, 1u);
}

// The cookie is built by hand to stand for a VLAN whose domain vanished between two pages. The
// walk counts the VLAN part as finished: the 3 entries of the existing VLAN are not listed, only
// the segment's 4.
TEST_F(GetMac, ACookieVlanWithoutBridgeDomainGoesOnWithTheSegments)
{
    fill(make_bd(kVlanA), 3, 0x15);
    fill(make_segment_bd(kSegSwbd, "seg-b", 6001), 4, 0x16);
    get_mac_req r = all_req();
    r.cookie_valid = 1;
    r.cookie[2] = 99;   // VLAN 99 has no bridge domain
    r.cookie[5] = 0x02;
    get_mac_rsp p = get_mac(r);
    EXPECT_TRUE(logged("L2INFRA_AG_NO_BD kr_l2_agent_get_mac: Get hwbd failed for swbd 99"));
    ASSERT_EQ(p.entries.size(), 4u) << "the segment is listed from its start";
    for (const l2_entry &e : p.entries) EXPECT_EQ(e.swbd, kSegSwbd);
    EXPECT_EQ(p.value_82, 1u);
    // With the VLAN filter the walk ends at that VLAN.
    get_mac_filter f;
    f.vlan_on = 1;
    f.vlan = 99;
    get_mac_req v = with_filter(f);
    v.cookie_valid = 1;
    v.cookie = r.cookie;
    get_mac_rsp q = get_mac(v);
    EXPECT_TRUE(q.entries.empty());
    EXPECT_EQ(q.value_82, 1u);
    // A cookie naming both a VLAN and a segment is refused.
    r.value_154 = kSegSwbd;
    get_mac_rsp both = get_mac(r);
    EXPECT_TRUE(both.entries.empty());
    EXPECT_TRUE(logged("In the cookie both vlan and swbd are set"));
}

TEST_F(GetMac, CountOnlyAnswersTheTablesTotalWhateverTheFilters)
{
    fill(make_bd(kVlanA), 5, 0x17);
    fill(make_bd(kVlanB), 2, 0x18);
    uint8_t rec[KR_FT_NUM_ENTRIES_REC_SIZE] = {};
    ASSERT_EQ(dp(KR_OP_GET_NUM_FT_ENTRIES, 0, 1, rec, sizeof rec), 0);
    get_mac_filter f;
    // None of the seven entries is static, so a count that respected the filter would not reach
    // the 7 expected below.
    f.static_only = 1;
    get_mac_req r = with_filter(f);
    r.options = 1;
    get_mac_rsp p = get_mac(r);
    EXPECT_TRUE(p.entries.empty());
    // The data path counts in 64 bits and the answer has room for 32, so the comparison uses the
    // low half. The exact figure comes from the data path itself; 7 is just the floor given by the
    // 5 and 2 entries added here.
    EXPECT_EQ(p.word_167, (uint32_t)kr_get_le64(rec));
    EXPECT_GE(p.word_167, 7u);
    EXPECT_EQ(p.word_168, 32000u);
    EXPECT_EQ(p.value_82, 1u);
}

TEST_F(GetMac, AModuleFilterOfAnotherModuleOrWithoutACardNumberIsAnsweredEmpty)
{
    fill(make_bd(kVlanA), 3, 0x19);
    struct Case {
        const char *name;
        uint16_t module;
        bool card_fails;
        size_t entries;
    };
    const Case cases[] = {
        {"this module", uint16_t(kCard + 1), false, 3},
        {"another module", uint16_t(kCard + 2), false, 0},
        {"the card number cannot be read", uint16_t(kCard + 1), true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Forces the card-number call to fail until the entry is erased. Without that number the
        // handler cannot tell whether the module is its own, and it answers as for a foreign one:
        // no entries, done.
        if (c.card_fails) status_of()[KR_OP_GET_CARD_NUMBER] = 1;
        get_mac_filter f;
        f.module_on = 1;
        f.module = c.module;
        get_mac_rsp p = get_mac(with_filter(f));
        status_of().erase(KR_OP_GET_CARD_NUMBER);
        EXPECT_EQ(p.entries.size(), c.entries);
        EXPECT_EQ(p.value_82, 1u);
    }
}

TEST_F(GetMac, AnUnknownOptionIsAnsweredEmptyWithItsMessage)
{
    fill(make_bd(kVlanA), 3, 0x1a);
    get_mac_req r = all_req();
    // The other tests use kinds 0, 1 and 2. A value beyond them is logged but still answered, so
    // the requester sees a finished listing instead of waiting.
    r.read_kind = 3;
    get_mac_rsp p = get_mac(r);
    EXPECT_TRUE(p.entries.empty());
    EXPECT_EQ(p.value_82, 1u);
    EXPECT_TRUE(logged("L2INFRA_AG_WRONG_PARAMS MAC entries 0. Wrong GET MAC option"));
}

TEST_F(GetMac, TheDisplayFiltersPickTheirEntries)
{
    const uint32_t a = make_bd(kVlanA), b = make_bd(kVlanB);
    const mac6 st = mac_n(1, 0x20), dyn = mac_n(2, 0x20), up = mac_n(3, 0x20), sec = mac_n(4, 0x20), other = mac_n(5, 0x20);
    add_mac(a, st, 50, KR_FTE_F_STATIC);
    add_mac(a, dyn, 50);
    add_mac(a, up, 17);
    add_mac(a, sec, 51, KR_FTE_F_SECURE);
    add_mac(b, other, 52);
    struct Case {
        const char *name;
        get_mac_filter f;
        uint8_t option;
        std::set<mac6> expect;
    };
    get_mac_filter f_static, f_dynamic, f_mac, f_if, f_vlan, f_secure;
    f_static.static_only = 1;
    f_dynamic.dynamic_only = 1;
    f_mac.mac_on = 1;
    f_mac.mac = other;
    f_if.if_on = 1;
    f_if.if_index = uplink_if(17);
    f_vlan.vlan_on = 1;
    f_vlan.vlan = kVlanB;
    f_secure.secure_only = 1;
    const Case cases[] = {
        {"none", {}, 0, {st, dyn, up, sec, other}},
        {"static", f_static, 0, {st}},
        {"dynamic", f_dynamic, 0, {dyn, up, sec, other}},
        {"address", f_mac, 0, {other}},
        {"interface", f_if, 0, {up}},
        {"VLAN", f_vlan, 1, {other}},
        {"secure", f_secure, 0, {sec}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        get_mac_rsp p = get_mac(with_filter(c.f, c.option));
        std::vector<mac6> got = macs_in(p);
        EXPECT_EQ(std::set<mac6>(got.begin(), got.end()), c.expect);
        // The set comparison above would hide an address listed twice; the count exposes it.
        EXPECT_EQ(got.size(), c.expect.size());
        EXPECT_EQ(p.value_82, 1u);
    }
}

TEST_F(GetMac, TheAnswerCarriesEntriesAsThePeerEncodesThem)
{
    const uint32_t a = make_bd(kVlanA);
    // The interface indexes the port agent gives the ports when they attach.
    for (uint32_t ltl : {17u, 49u, 50u})
        ASSERT_EQ(dp_set32(KR_OP_SET_PORT_IF_INDEX, ltl, ltl == 17 ? uplink_if(17) : lveth_if(ltl)), 0);
    // Has to come after the loop, which gave port 49 its lveth index: once the attach is
    // acknowledged, entries on that port are reported with the veth index. Port 50 is not attached
    // and keeps its lveth one.
    attach_acked(49, veth_if(7));
    const uint32_t lveth50 = lveth_if(50);
    add_mac(a, mac_n(1, 0x30), 49, KR_FTE_F_STATIC);
    add_mac(a, mac_n(2, 0x30), 50, KR_FTE_F_SECURE);
    add_mac(a, mac_n(3, 0x30), 0, KR_FTE_F_DROP | KR_FTE_F_STATIC);
    add_mac(a, mac_n(4, 0x30), 17);
    bytes raw;
    get_mac_rsp p = get_mac(all_req(), &raw);
    ASSERT_EQ(p.entries.size(), 4u);
    sup_peer::tlv_view v;
    ASSERT_TRUE(v.load(raw));
    EXPECT_EQ(v.types(), (std::vector<uint16_t>{80, 67, 82, 52, 9, 154, 3, 44, 44, 44, 44, 167, 168}));
    // Flags are translated for the answer: static becomes 0x10, secure 0x20 and drop 0x2000, so
    // the entry that is both dropped and static reads 0x2010. That entry sits on port 0 and has
    // interface index 0.
    std::map<mac6, l2_entry> expect;
    expect[mac_n(1, 0x30)] = {mac_n(1, 0x30), kVlanA, 0, 0, veth_if(7), 0, 0x10};
    expect[mac_n(2, 0x30)] = {mac_n(2, 0x30), kVlanA, 0, 0, lveth50, 0, 0x20};
    expect[mac_n(3, 0x30)] = {mac_n(3, 0x30), kVlanA, 0, 0, 0, 0, 0x2010};
    expect[mac_n(4, 0x30)] = {mac_n(4, 0x30), kVlanA, 0, 0, uplink_if(17), 0, 0};
    auto entries = v.all(44);
    for (size_t i = 0; i < entries.size(); i++) {
        SCOPED_TRACE(i);
        // An address missing from the map yields a blank entry here, so an unexpected address
        // fails the byte comparison below instead of going unnoticed.
        l2_entry want = expect[p.entries[i].mac];
        want.age = p.entries[i].age;   // a learned entry's age is its own
        EXPECT_EQ(*entries[i], sup_peer::l2_entry_array(want)) << "the 28-byte entry, TLV by TLV";
        if (p.entries[i].flags & 0x10) {
            EXPECT_EQ(p.entries[i].age, 0u) << "a static entry has no age";
        }
    }
    // A listing answer's count TLVs hold the first entry's first eight bytes.
    uint32_t w167 = 0;
    ASSERT_TRUE(v.u32(167, &w167));
    const mac6 &m0 = p.entries[0].mac;
    // The first address byte lands in the low byte: an address starting 02:11:22:33 would read
    // 0x33221102. The word is a total only in a count-only answer.
    EXPECT_EQ(w167, uint32_t(m0[0]) | uint32_t(m0[1]) << 8 | uint32_t(m0[2]) << 16 | uint32_t(m0[3]) << 24);
}

TEST_F(GetMac, ARemoteEndpointIsAnsweredInHostOrder)
{
    const uint32_t hwbd = make_distributing_bd(kSegSwbd, 6002);
    const mac6 m = mac_n(1, 0x31);
    install_remote_mac(kSegSwbd, m, 0x0a010203);
    uint8_t cookie[6] = {}, e[KR_BD_FT_ENTRY_BUF_SIZE] = {};
    uint32_t c1 = 0, c2 = 0;
    // The zero cookie asks for the first entry, and the domain holds just one, so this reads the
    // raw record that the answer is then compared with.
    ASSERT_EQ(kr_dpa_call_indirect2(KR_OP_GET_NEXT_BD_FT_ENTRY, hwbd, 0x0B, cookie, 6, &c1, e, sizeof e, &c2), 0);
    EXPECT_EQ(kr_get_le32(e + KR_FTE_REMOTE_VTEP), 0x0a010203u) << "the entry keeps its endpoint";
    get_mac_req r = all_req();
    r.read_kind = 2;
    get_mac_rsp p = get_mac(r);
    ASSERT_EQ(p.entries.size(), 1u);
    EXPECT_EQ(p.entries[0].value_157, 0x0a010203u);
    // Expects whatever the raw record says about static, since the installing helper decides that
    // flag; any other bit in the answer would fail.
    EXPECT_EQ(p.entries[0].flags, (e[KR_FTE_FLAGS] & KR_FTE_F_STATIC) ? 0x10u : 0u)
        << "software-installed is not reported";
    EXPECT_NE(keltar("show l2 segment 6002").find(" 10.1.2.3 "), std::string::npos) << "the tool shows the same address";
}

// The listing the supervisor rebuilds from the pages is what the operator
// sees with keltar for the same table, entry for entry and in its order.
TEST_F(GetMac, ThePagesRebuildWhatKeltarShows)
{
    const uint32_t a = make_bd(kVlanA), b = make_bd(kVlanB);
    const uint32_t seg = make_segment_bd(kSegSwbd, "seg-c", 6003);
    fill(a, 40, 0x40, 50);
    fill(b, 7, 0x41, 17, KR_FTE_F_STATIC);
    fill(seg, 30, 0x42, 51);
    std::vector<get_mac_rsp> pages = listing(all_req());
    std::vector<std::string> from_pages;
    for (const get_mac_rsp &p : pages)
        for (const l2_entry &e : p.entries) {
            char t[18];
            snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", e.mac[0], e.mac[1], e.mac[2], e.mac[3], e.mac[4],
                     e.mac[5]);
            from_pages.push_back(t);
        }
    std::vector<std::string> shown;
    // The three commands run in the order of the walk, VLANs first and then the segment, because
    // the lists are compared position by position.
    for (const std::string &d : {keltar("show l2 " + std::to_string(kVlanA)), keltar("show l2 " + std::to_string(kVlanB)),
                                 keltar("show l2 segment 6003")}) {
        std::istringstream in(d);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string type, mac;
            // Only table rows have a second word of 17 characters with a colon at index 2, which
            // drops headings and blank lines.
            if (words >> type >> mac && mac.size() == 17 && mac[2] == ':') shown.push_back(mac);
        }
    }
    EXPECT_EQ(from_pages.size(), 77u);
    EXPECT_EQ(from_pages, shown);
}

TEST_F(GetMac, AListingWhoseCookieAgedOutGoesOnToTheEnd)
{
    const uint32_t a = make_bd(kVlanA), b = make_bd(kVlanB);
    fill(a, 40, 0x50);
    fill(b, 10, 0x51);
    std::set<mac6> table;
    for (uint32_t hwbd : {a, b})
        for (const mac6 &m : macs_of(hwbd)) table.insert(m);
    get_mac_rsp p1 = get_mac(all_req());
    ASSERT_EQ(p1.entries.size(), 32u);
    // The entry removed is the very one the cookie points at, so the next page cannot find its
    // place by looking that address up. 49 of the 50 entries remain.
    table.erase(removed_mac(a, sup_peer::get_mac_cookie_mac(p1.cookie)));
    std::vector<get_mac_rsp> rest = listing([&] {
        // value_154 is left out because the first page ended inside a VLAN domain.
        get_mac_req r = all_req();
        r.cookie_valid = p1.cookie_valid;
        r.cookie = p1.cookie;
        return r;
    }());
    // A multiset keeps repeats, so the size check can notice an entry that two pages both listed.
    std::multiset<mac6> listed;
    for (const l2_entry &e : p1.entries) listed.insert(e.mac);
    // Done before the later pages are added: the first page listed this address rightly, but if it
    // came back afterwards it would still be caught. That leaves 31 entries, and the other 18 have
    // to come from the rest.
    listed.erase(sup_peer::get_mac_cookie_mac(p1.cookie));
    for (const get_mac_rsp &p : rest)
        for (const l2_entry &e : p.entries) listed.insert(e.mac);
    EXPECT_EQ(std::set<mac6>(listed.begin(), listed.end()), table) << "every entry that stayed";
    EXPECT_EQ(listed.size(), table.size()) << "each once";
    EXPECT_EQ(rest.back().value_82, 1u);
}

// ---- One VLAN ----

get_mac_req vlan_req(uint16_t vlan)
{
    get_mac_req r;
    r.token = 9;
    // The one-VLAN query takes its VLAN from this byte block, not from the filter that the
    // whole-table query uses.
    r.swbd_bytes = sup_peer::get_mac_vlan_bytes(vlan);
    return r;
}

TEST_F(GetMac, SeventyEntriesOfOneVlanComeAsThirtyTwoThirtyTwoAndSix)
{
    const uint32_t a = make_bd(kVlanA);
    fill(a, 70, 0x60);
    // These five belong to another VLAN and would push the total above 70 if the walk ran past its
    // own domain.
    fill(make_bd(kVlanB), 5, 0x61);
    std::vector<get_mac_rsp> pages = listing(vlan_req(kVlanA), MTS_OPC_RIX_MGR_SDB_GET_MAC);
    ASSERT_EQ(pages.size(), 3u);
    const size_t sizes[] = {32, 32, 6};
    std::vector<mac6> all;
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pages[i].entries.size(), sizes[i]);
        EXPECT_EQ(pages[i].cookie_valid, i < 2 ? 1u : 0u);
        EXPECT_EQ(pages[i].value_82, i < 2 ? 0u : 1u);
        EXPECT_EQ(pages[i].vlan, kVlanA);
        EXPECT_EQ(pages[i].value_154, 0u);
        for (const l2_entry &e : pages[i].entries) {
            EXPECT_EQ(e.vlan, kVlanA);
            EXPECT_EQ(e.swbd, 0u);
            EXPECT_EQ(e.value_157, 0u);
            all.push_back(e.mac);
        }
    }
    std::vector<mac6> table = macs_of(a);
    EXPECT_EQ(std::set<mac6>(all.begin(), all.end()), std::set<mac6>(table.begin(), table.end()));
    EXPECT_EQ(all.size(), 70u);
}

// Here the handler notices that a full page was also the last, so no empty follow-up is needed and
// the cookie stays all zero.
TEST_F(GetMac, AOneVlanFillAtTheEndOfTheTableIsDoneWithoutACookie)
{
    fill(make_bd(kVlanA), 32, 0x62);
    get_mac_rsp p = get_mac_vlan(vlan_req(kVlanA));
    EXPECT_EQ(p.entries.size(), 32u);
    EXPECT_EQ(p.value_82, 1u);
    EXPECT_EQ(p.cookie_valid, 0u);
    EXPECT_EQ(p.cookie, (std::array<uint8_t, 11>{}));
}

TEST_F(GetMac, AOneVlanFollowUpWhoseCookieAgedOutGoesOnFromItsPlace)
{
    const uint32_t a = make_bd(kVlanA);
    fill(a, 50, 0x63);
    // Must be read before the removal, so that the indexes still count the deleted entry: it was
    // order[31], and the second page has to hold order[32] to order[49], 18 entries.
    std::vector<mac6> order = macs_of(a);
    get_mac_rsp p1 = get_mac_vlan(vlan_req(kVlanA));
    ASSERT_EQ(p1.entries.size(), 32u);
    removed_mac(a, sup_peer::get_mac_cookie_mac(p1.cookie));
    // The VLAN is deliberately 0, which shows that a follow-up takes its domain from the cookie.
    get_mac_req r = vlan_req(0);
    r.cookie_valid = 1;
    r.cookie = p1.cookie;
    get_mac_rsp p2 = get_mac_vlan(r);
    EXPECT_EQ(macs_in(p2), std::vector<mac6>(order.begin() + 32, order.end()));
    EXPECT_EQ(p2.value_82, 1u);
}

// Unlike a flush of an unknown VLAN, which is dropped, this query is answered: no entries, done,
// and the VLAN echoed back.
TEST_F(GetMac, AOneVlanQueryOfAVlanWithoutBridgeDomainIsDone)
{
    get_mac_rsp p = get_mac_vlan(vlan_req(77));
    EXPECT_TRUE(p.entries.empty());
    EXPECT_EQ(p.value_82, 1u);
    EXPECT_EQ(p.vlan, 77u);
    EXPECT_TRUE(logged("L2INFRA_AG_NO_BD kr_l2_agent_get_mac_vlan: Get HWBD failed for SWBD 77"));
}

TEST_F(GetMac, AWrongOpcodeOrAnUndecodablePayloadIsNotAnswered)
{
    EXPECT_EQ(call(kr_l2_agent_get_mac, 148501, sup_peer::build_get_mac_req(all_req())), -1);
    // 148500 is a valid opcode, but it belongs to the other handler; each one accepts only its
    // own.
    EXPECT_EQ(call(kr_l2_agent_get_mac_vlan, 148500, sup_peer::build_get_mac_req(all_req())), -1);
    // The leading word announces nine TLVs and two bytes follow, so decoding fails at the first
    // header.
    EXPECT_EQ(call(kr_l2_agent_get_mac, MTS_OPC_RIX_MGR_GET_MAC, {0, 0, 0, 9, 1, 2}), -1);
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(logged("L2INFRA_AG_WRONG_OPCODE not MTS_OPC_RIX_MGR_GET_MAC 148501"));
    EXPECT_TRUE(logged("L2INFRA_AG_TLV_ERR Failed to get struct from TLV"));
}

}  // namespace
