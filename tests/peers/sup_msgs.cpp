// The supervisor peer's messages, from their byte layouts.
#include "sup_msgs.h"

#include <cstring>

namespace sup_peer {

namespace {

// Cuts a fixed-width text field at its first zero byte. The bytes 'a', 'b', 0, 'c' give "ab", and
// a field without a zero is taken whole, so no terminator is needed.
std::string text_of(const bytes &b)
{
    size_t n = 0;
    while (n < b.size() && b[n] != 0) n++;
    return std::string(b.begin(), b.begin() + n);
}

// Reads a text field of the given width. The string is written only when the field is found, so
// after a false return it still holds what the caller put there.
bool text(const tlv_view &v, uint16_t type, size_t size, std::string *out)
{
    const bytes *b = v.get(type, size);
    if (b != nullptr) *out = text_of(*b);
    return b != nullptr;
}

// The six one-byte TLVs of a MAC.
bool mac_bytes(const tlv_view &v, uint16_t type, std::array<uint8_t, 6> *mac)
{
    std::vector<const bytes *> parts = v.all(type);
    if (parts.size() != 6) return false;
    // Position carries the meaning: part i becomes byte i of the address. A part of the wrong size
    // stops the loop with the earlier bytes already written, so the result counts only after a
    // true return.
    for (size_t i = 0; i < 6; i++) {
        if (parts[i]->size() != 1) return false;
        (*mac)[i] = (*parts[i])[0];
    }
    return true;
}

// A count TLV and exactly that many entries of 'entry_type', each a nested array.
bool entries(const tlv_view &v, uint16_t count_type, uint16_t entry_type, std::vector<tlv_view> *out)
{
    uint32_t n;
    if (!v.u32(count_type, &n)) return false;
    std::vector<const bytes *> all = v.all(entry_type);
    // A count of 3 with two entries fails, and so does a count of 0 with one. A count of 0 with no
    // entries passes and leaves an empty list.
    if (all.size() != n) return false;
    out->clear();
    for (const bytes *b : all) {
        tlv_view e;
        if (!e.load(*b)) return false;
        out->push_back(e);
    }
    return true;
}

tlv_writer identity_array(const identity &sup)
{
    tlv_writer mac;
    mac.byte_list(28, sup.mac.data(), 6);
    tlv_writer id;
    id.nested(29, mac).u32(30, sup.role).u32(31, sup.kind);
    return id;
}

// One entry layout serves both the attach-pending notice and the get-info response. The chain
// stops at the first failure and leaves the later fields as they were, so both callers parse into
// a local entry and keep it only on success.
bool parse_attach_info(const tlv_view &e, attach_info *i)
{
    const bytes *mac = e.get(5, 6);
    if (mac == nullptr) return false;
    std::memcpy(i->mac.data(), mac->data(), 6);
    return e.u32(23, &i->attach_cookie) && e.u32(8, &i->local_ifindex) && text(e, 6, 81, &i->port_group) &&
           e.u8(7, &i->attr2) && e.u32(37, &i->dvs_port) && e.u8(38, &i->attr3) && e.u8(46, &i->attr4) &&
           text(e, 45, 48, &i->switch_uuid) && e.u32(9, &i->global_ifindex) && text(e, 2, 81, &i->vm_name) &&
           text(e, 3, 48, &i->vm_uuid) && e.u8(4, &i->vm_uuid_type) && e.u8(39, &i->port_class) &&
           e.u8(24, &i->attr27);
}

}   // namespace

// ---- Module manager ----

bytes build_heartbeat_req(const identity &sup, uint32_t peer_link, const std::vector<int> &slots,
                          uint64_t request_id)
{
    // Four bytes of size, least significant first (32), followed by 32 bytes with one bit for each
    // of 256 slots.
    uint8_t bitmap[36] = {32, 0, 0, 0};
    // Slot 10 lands in byte 4 + 10 / 8 = 5 under the bit 0x80 >> 2 = 0x20. Numbers outside 0 to
    // 255 are skipped, which keeps the index inside the array, and a repeated slot sets the same
    // bit again.
    for (int s : slots)
        if (s >= 0 && s < 256) bitmap[4 + s / 8] |= uint8_t(0x80 >> (s % 8));
    tlv_writer w;
    w.nested(32, identity_array(sup)).u32(33, peer_link).raw(42, bitmap, sizeof bitmap).u64(57, request_id);
    return w.finish();
}

bool parse_heartbeat_resp(const bytes &a, heartbeat_resp *o)
{
    tlv_view v;
    if (!v.load(a)) return false;
    const bytes *v6 = v.get(34, 16);
    if (v6 == nullptr) return false;
    std::memcpy(o->mgmt_ipv6.data(), v6->data(), 16);
    // Types 7 and 1 are read with le32 and the other words with u32. The choice belongs to the
    // layout: exchanging the two calls would give the value with its bytes reversed.
    return v.u8(8, &o->spare) && v.u8(55, &o->module_state) && v.u8(9, &o->reset_request) &&
           v.u8(10, &o->physical_ports) && v.u32(6, &o->mgmt_ipv4) && v.le32(7, &o->max_vports) &&
           v.le32(1, &o->slot) && v.u8(65, &o->inband_mac_request) && v.u64(57, &o->request_id);
}

bytes build_inband_mac_notify(const std::array<uint8_t, 6> &mac, uint32_t cookie)
{
    // Plain bytes without TLV headers, 12 in all: the MAC, two zeros, then the cookie from byte 8.
    // A cookie of 0x01020304 is written as 04 03 02 01.
    bytes b(mac.begin(), mac.end());
    b.insert(b.end(), {0, 0, uint8_t(cookie), uint8_t(cookie >> 8), uint8_t(cookie >> 16), uint8_t(cookie >> 24)});
    return b;
}

bool parse_inband_mac_rsp(const bytes &a, inband_mac_rsp *o)
{
    // The exact size, 28 bytes of fixed fields plus 256 of host name, is what keeps the offsets
    // below inside the buffer; le32 does no check of its own.
    if (a.size() != 284) return false;
    auto le32 = [&](size_t at) { return uint32_t(a[at]) | uint32_t(a[at + 1]) << 8 | uint32_t(a[at + 2]) << 16 | uint32_t(a[at + 3]) << 24; };
    o->status = le32(0);
    std::memcpy(o->mac.data(), a.data() + 4, 6);
    o->cookie = le32(24);
    const char *name = reinterpret_cast<const char *>(a.data() + 28);
    o->host_name.assign(name, strnlen(name, 256));
    return true;
}

bool parse_nodeid_req(const bytes &a, nodeid_req *o)
{
    tlv_view v;
    if (!v.load(a)) return false;
    // Types 3, 67 and 34 must be present in their given sizes, but their values are not handed on.
    return v.u8(2, &o->uuid_type) && v.get(3, 6) != nullptr && text(v, 4, 48, &o->uuid) &&
           text(v, 5, 256, &o->host_name) && v.u32(1, &o->card_number) && v.u32(6, &o->mgmt_ipv4) &&
           v.get(67, 4) != nullptr && v.le32(7, &o->max_vports) && text(v, 15, 64, &o->version) &&
           text(v, 16, 32, &o->release) && v.u32(17, &o->cpu_sockets) && v.get(34, 16) != nullptr;
}

bytes build_nodeid_resp(uint32_t slot, const std::string &uuid, const identity &sup)
{
    const uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
    tlv_writer w;
    w.le32(1, slot).text(4, uuid, 48).raw(3, mac, 6).raw(11, mac, 6).raw(12, mac, 6).u8(2, 0);
    w.nested(32, identity_array(sup));
    return w.finish();
}

bytes build_modins_start(uint32_t reload, uint32_t uptime_ms, uint32_t lacp_offload, uint64_t start_time,
                         uint16_t flap_count)
{
    tlv_writer w;
    w.u32(27, reload).u32(43, uptime_ms).u32(56, lacp_offload).u64(62, start_time).u16(77, flap_count);
    return w.finish();
}

tlv_writer beacon_cfg_array(const beacon_cfg &b)
{
    tlv_writer w;
    w.u32(37, b.flags).u8(38, b.enabled).u8(39, b.interval).u8(40, b.miss_threshold);
    // Without type 41 the array is one that parse_beacon_cfg rejects, since it needs all four of
    // the one-byte fields.
    if (b.has_split_action) w.u8(41, b.split_action);
    return w;
}

// Does not touch has_split_action: a successful parse proves that type 41 was there, and the flag
// keeps the value the caller's struct had, true by default.
bool parse_beacon_cfg(const bytes &a, beacon_cfg *o)
{
    tlv_view v;
    if (!v.load(a)) return false;
    return v.u32(37, &o->flags) && v.u8(38, &o->enabled) && v.u8(39, &o->interval) &&
           v.u8(40, &o->miss_threshold) && v.u8(41, &o->split_action);
}

bytes build_modins_end(uint32_t timed_out, const beacon_cfg &b)
{
    tlv_writer w;
    w.u32(26, timed_out).nested(44, beacon_cfg_array(b));
    return w.finish();
}

bool parse_modins_resp(const bytes &a, modins_resp *o)
{
    tlv_view v;
    if (!v.load(a) || !v.le32(1, &o->slot)) return false;
    // The null test has to come first, because the pointer is dereferenced later in the same
    // expression.
    const bytes *b = v.get_any(44);
    return b != nullptr && parse_beacon_cfg(*b, &o->beacon);
}

bytes build_beacon_state_req(uint32_t port_channel)
{
    tlv_writer w;
    w.u32(45, port_channel);
    return w.finish();
}

bool parse_beacon_state_resp(const bytes &a, std::vector<beacon_state> *out)
{
    tlv_view v;
    std::vector<tlv_view> es;
    if (!v.load(a) || !entries(v, 46, 47, &es)) return false;
    // Cleared only once the count and the entry arrays have passed. A bad entry later on returns
    // false with the good entries before it still in the list, so callers must go by the return
    // value. The other list parsers of this file work the same way.
    out->clear();
    for (const tlv_view &e : es) {
        beacon_state s;
        if (!e.u32(48, &s.port_channel) || !e.u32(50, &s.beacon_vlan) || !e.u32(51, &s.state_word)) return false;
        struct word_list {
            uint16_t type;
            std::vector<uint32_t> *list;
            size_t n;
        };
        // Each row ties a TLV type to the list it fills and to the exact number of one-word TLVs
        // it must have: 32 for types 49 and 52, 512 for type 54. With the number fixed, an index
        // into the list is also a position in the message.
        for (const word_list &w : {word_list{49, &s.first_members, 32}, word_list{52, &s.subgroup_state, 32},
                                   word_list{54, &s.members, 512}}) {
            std::vector<const bytes *> all = e.all(w.type);
            if (all.size() != w.n) return false;
            for (const bytes *b : all) {
                if (b->size() != 4) return false;
                // Most significant byte first: 00 00 01 02 gives 258.
                w.list->push_back(uint32_t((*b)[0]) << 24 | uint32_t((*b)[1]) << 16 | uint32_t((*b)[2]) << 8 | (*b)[3]);
            }
        }
        // Unlike the lists above, the counts share one field of 32 * 4 = 128 bytes, and each word
        // has its least significant byte first. Group 3 starts at byte 12, where 02 01 00 00 gives
        // 258.
        const bytes *counts = e.get(53, 128);
        if (counts == nullptr) return false;
        for (size_t g = 0; g < 32; g++) {
            const uint8_t *p = counts->data() + 4 * g;
            s.member_counts[g] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        }
        out->push_back(s);
    }
    return true;
}

bytes build_remote_cli_req(uint32_t request_type, const std::string &command)
{
    tlv_writer w;
    w.u32(19, request_type).u32(22, 0).u32(20, uint32_t(command.size())).text(21, command, 240);
    return w.finish();
}

bool parse_remote_cli_rsp(const bytes &a, remote_cli_rsp *o)
{
    tlv_view v;
    if (!v.load(a) || !v.le32(22, &o->more) || !v.le32(23, &o->length)) return false;
    return text(v, 21, 50000, &o->output);
}

// ---- Port statistics ----

namespace {

// Wire order of the counters.
const uint16_t counter_order[17] = {5, 21, 14, 15, 6, 7, 16, 17, 8, 20, 12, 13, 9, 10, 11, 18, 19};

}   // namespace

bytes build_stats_req(uint8_t operation, uint32_t ifindex)
{
    tlv_writer w;
    w.u8(2, operation).u32(3, ifindex);
    return w.finish();
}

tlv_writer counters_array(const counters &c)
{
    tlv_writer w;
    // The counter array is indexed by TLV type, so c[5] goes out first, under type 5, and c[21]
    // second. Elements 0 to 4 have no TLV and are not sent.
    for (uint16_t t : counter_order) w.u64(t, c[t]);
    return w;
}

bool parse_counters(const bytes &a, counters *out)
{
    tlv_view v;
    // Exactly 17 items, with each of the 17 different types found below, leaves no room for a
    // duplicate or an unknown TLV. The order of the counters is not checked.
    if (!v.load(a) || v.items().size() != 17) return false;
    for (uint16_t t : counter_order)
        if (!v.u64(t, &(*out)[t])) return false;
    return true;
}

bool parse_stats_rsp(const bytes &a, uint32_t *ifindex, counters *out)
{
    tlv_view v;
    if (!v.load(a) || !v.u32(3, ifindex)) return false;
    const bytes *c = v.get_any(4);
    return c != nullptr && parse_counters(*c, out);
}

// ---- Attach family ----

bool parse_attach_pending_notify(const bytes &a, std::vector<attach_info> *out)
{
    tlv_view v;
    std::vector<tlv_view> es;
    if (!v.load(a) || !entries(v, 18, 19, &es)) return false;
    out->clear();
    for (const tlv_view &e : es) {
        attach_info i;
        if (!parse_attach_info(e, &i)) return false;
        out->push_back(i);
    }
    return true;
}

bool parse_detach_pending_notify(const bytes &a, std::vector<port_ref> *out)
{
    tlv_view v;
    std::vector<tlv_view> es;
    if (!v.load(a) || !entries(v, 18, 20, &es)) return false;
    out->clear();
    for (const tlv_view &e : es) {
        port_ref r;
        // Here a is the cookie and b the local index, and c stays 0. build_update_ack_req takes
        // them the other way round, index in a and cookie in b, so a parsed notice entry cannot be
        // passed on to it unchanged.
        if (!e.u32(23, &r.a) || !e.u32(8, &r.b)) return false;
        out->push_back(r);
    }
    return true;
}

bool parse_att_update_notify(const bytes &a, std::vector<update_info> *out)
{
    tlv_view v;
    std::vector<tlv_view> es;
    if (!v.load(a) || !entries(v, 18, 1008, &es)) return false;
    out->clear();
    for (const tlv_view &e : es) {
        update_info u;
        if (!e.u32(8, &u.local_ifindex) || !e.u32(23, &u.attach_cookie) || !e.u32(1007, &u.update_cookie) ||
            !text(e, 3, 48, &u.vm_uuid) || !e.u8(4, &u.vm_uuid_type))
            return false;
        out->push_back(u);
    }
    return true;
}

bool parse_vmotion(const bytes &a, vmotion *o)
{
    tlv_view v;
    if (!v.load(a)) return false;
    o->order = v.types();
    return v.u8(22, &o->event) && v.u32(37, &o->dvs_port) && v.u8(38, &o->attr3) && v.u8(46, &o->attr4) &&
           text(v, 45, 48, &o->switch_uuid);
}

bytes build_get_info_req(uint8_t slot, uint8_t limit, uint32_t after)
{
    tlv_writer w;
    w.u8(21, slot).u8(30, limit).u32(8, after);
    return w.finish();
}

bool parse_get_info_rsp(const bytes &a, uint8_t *slot, uint8_t *more, std::vector<attach_info> *out)
{
    tlv_view v;
    std::vector<tlv_view> es;
    // The slot and the more flag are written as soon as they are read. If the entries then fail,
    // both already hold the message's values while the list is untouched.
    if (!v.load(a) || !v.u8(21, slot) || !v.u8(29, more) || !entries(v, 18, 19, &es)) return false;
    out->clear();
    for (const tlv_view &e : es) {
        attach_info i;
        if (!parse_attach_info(e, &i)) return false;
        out->push_back(i);
    }
    return true;
}

bytes build_att_ack_req(const std::vector<ack_entry> &list)
{
    tlv_writer w;
    // Has to equal the number of type 32 entries written below; parse_att_ack_rsp holds the answer
    // to the same rule with its type 33 entries.
    w.u32(18, uint32_t(list.size()));
    for (const ack_entry &e : list) {
        tlv_writer i;
        i.u32(8, e.local_ifindex).u32(9, e.global_ifindex).u32(23, e.attach_cookie).u16(40, e.flags);
        i.nested(17, counters_array(e.stats));
        if (e.send_pinning) i.u32(41, e.pinned_subgroup).raw(1006, e.backup.data(), 31);
        tlv_writer loop;
        const uint8_t zero6[6] = {0, 0, 0, 0, 0, 0};
        // Apart from the protocol word, this block and the next carry zeros. build_att_ack_req_ext
        // writes the same layout with values from the entry.
        loop.u32(1012, e.loop_protocols).raw(1013, zero6, 6).raw(1014, zero6, 6).u16(1015, 0).u16(1016, 0).u32(1017, 0);
        i.nested(1011, loop);
        tlv_writer vx;
        vx.u32(1020, 0).u32(1021, 0).u32(1022, 0).u32(1023, 0);
        i.nested(1019, vx);
        w.nested(32, i);
    }
    return w.finish();
}

bool parse_att_ack_rsp(const bytes &a, std::vector<ack_result> *out)
{
    tlv_view v;
    std::vector<tlv_view> es;
    if (!v.load(a) || !entries(v, 18, 33, &es)) return false;
    out->clear();
    for (const tlv_view &e : es) {
        ack_result r;
        const bytes *c = e.get_any(17);
        if (!e.u32(8, &r.local_ifindex) || !e.u32(23, &r.attach_cookie) || !e.u32(11, &r.result) || c == nullptr ||
            !parse_counters(*c, &r.stats))
            return false;
        out->push_back(r);
    }
    return true;
}

bytes build_update_ack_req(const std::vector<port_ref> &list)
{
    tlv_writer w;
    w.u32(18, uint32_t(list.size()));
    for (const port_ref &e : list) {
        tlv_writer i;
        i.u32(8, e.a).u32(23, e.b).u32(1007, e.c);
        w.nested(1009, i);
    }
    return w.finish();
}

bool parse_update_ack_rsp(const bytes &a, std::vector<update_ack_result> *out)
{
    tlv_view v;
    std::vector<tlv_view> es;
    if (!v.load(a) || !entries(v, 18, 1010, &es)) return false;
    out->clear();
    for (const tlv_view &e : es) {
        update_ack_result r;
        if (!e.u32(8, &r.local_ifindex) || !e.u32(23, &r.attach_cookie) || !e.u32(1007, &r.update_cookie) ||
            !e.u32(11, &r.result))
            return false;
        out->push_back(r);
    }
    return true;
}

bytes build_vport_stats_req(const std::vector<port_ref> &list)
{
    tlv_writer w;
    w.u32(18, uint32_t(list.size()));
    for (const port_ref &e : list) {
        tlv_writer i;
        i.u32(9, e.a).u32(8, e.b);
        w.nested(99, i);
    }
    return w.finish();
}

bool parse_vport_stats_rsp(const bytes &a, std::vector<vport_stats> *out)
{
    tlv_view v;
    std::vector<tlv_view> es;
    if (!v.load(a) || !entries(v, 18, 100, &es)) return false;
    out->clear();
    for (const tlv_view &e : es) {
        vport_stats r;
        const bytes *c = e.get_any(17);
        if (!e.u32(9, &r.global_ifindex) || !e.u32(8, &r.local_ifindex) || !e.u32(11, &r.result) || c == nullptr ||
            !parse_counters(*c, &r.stats))
            return false;
        out->push_back(r);
    }
    return true;
}

bytes build_pinning_req(uint32_t limit, uint32_t after)
{
    tlv_writer w;
    w.u32(30, limit).u32(8, after);
    return w.finish();
}

bool parse_pinning_rsp(const bytes &a, std::vector<pinning> *out)
{
    tlv_view v;
    std::vector<tlv_view> es;
    // One count plus the entries and nothing else: three entries need exactly four items in the
    // outer array.
    if (!v.load(a) || !entries(v, 18, 1005, &es) || v.items().size() != es.size() + 1) return false;
    out->clear();
    for (const tlv_view &e : es) {
        pinning p;
        if (!e.u32(1003, &p.local_ifindex) || !e.u32(9, &p.global_ifindex) || !e.u32(41, &p.subgroup) ||
            !e.u32(1004, &p.port))
            return false;
        out->push_back(p);
    }
    return true;
}

// ---- Layer-2 manager ----

bytes build_l2fm_flush_multi_port(uint16_t v32, uint32_t v29, const std::array<uint8_t, 6> &mac, uint32_t v2,
                                  const std::vector<uint32_t> &ifindexes)
{
    tlv_writer w;
    w.u16(32, v32).u32(29, v29).byte_list(30, mac.data(), 6).u32(2, v2).u32(7, uint32_t(ifindexes.size()));
    for (uint32_t i : ifindexes) w.u32(8, i);
    return w.finish();
}

bool parse_l2fm_mac_move(const bytes &a, std::vector<l2fm_move> *out)
{
    tlv_view v;
    std::vector<tlv_view> es;
    if (!v.load(a) || !entries(v, 51, 52, &es)) return false;
    out->clear();
    for (const tlv_view &e : es) {
        l2fm_move m;
        // An entry needs its address as six one-byte TLVs of type 30; a shorter or longer run
        // fails the whole message.
        if (!e.u32(6, &m.v6) || !e.u32(26, &m.v26) || !mac_bytes(e, 30, &m.mac)) return false;
        out->push_back(m);
    }
    return true;
}

}   // namespace sup_peer
