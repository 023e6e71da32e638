// Option 82 on DHCP messages: added to client requests (a circuit id naming
// the client's port, a remote id holding the primary supervisor's MAC as
// text) and taken out of server offers; and the operations that set its
// switches and the ports' circuit texts.
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "krcard.h"
#include "krdatapath.h"
#include "krdebug.h"
#include "krdhcps.h"
#include "krdhcps_pkt.h"
#include "krheap.h"
#include "krip_cksum.h"
#include "krlog.h"
#include "krpacket.h"
#include "krport_info.h"
#include "krporttable.h"
#include "krstrings.h"

// Grows a DHCP request by option 82 and takes the option out of an offer, working on the packet
// context that the caller hands in. Insertion builds the value from the port entry, swaps the
// frame for a longer copy, corrects the lengths, writes the option, and ends with the UDP checksum
// and a new parse. Removal shifts the later options inside the existing frame and leaves its
// length alone. The port texts and switches are shared with the operations at the end, under
// kr_dhcps_config_lock. After an insertion pc->platform_pkt can be null: the frame is then gone.
#define OPT_ERR(...) KR_LOG(kr_debug_print_krdhcps, KR_LVL_LOG, __VA_ARGS__)
#define OPT_TRACE(...) KR_LOG(kr_debug_print_krdhcps, KR_LVL_DEBUG, __VA_ARGS__)
#define CFG_ERR(...) KR_LOG(kr_debug_print_krdhcps_config, KR_LVL_LOG, __VA_ARGS__)
#define CFG_WARN(...) KR_LOG(kr_debug_print_krdhcps_config, KR_LVL_INFO, __VA_ARGS__)
#define CFG_TRACE(...) KR_LOG(kr_debug_print_krdhcps_config, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// The option and its end over the old end option; without options, two
// bytes more.
constexpr uint32_t kGrowth = 2 + KR_DHCP_OPT82_LEN, kGrowthNoOptions = kGrowth + 2;

// Headers parsed again after the frame changed: the network and transport
// decoders run again over the new lengths.
void reparse(kr_packet_ctx_t *pc)
{
    // Both masks are read before the next line clears everything but the L2 marks; the parser is
    // then asked for the same headers as before.
    const uint32_t want = pc->hdrs_parsed | pc->hdrs_used;
    pc->hdrs_parsed &= KR_HDR_L2;
    kr_packet_parse_header(pc, want);
}

// The UDP checksum in software over the datagram the IPv4 header gives, and
// the packet's offload mark cleared so the NIC leaves it alone.
void udp_checksum(kr_packet_ctx_t *pc, uint8_t *iph)
{
    // Only over a datagram that lies whole in the frame.
    const uint32_t ihl = (iph[0] & 0xFu) * 4u, total = kr_get_be16(iph + 2);
    // An offset from the start of the frame, so that it compares with mapped_len and length. With
    // the IPv4 header at 14 and a total length of 328 it is 342.
    const uint32_t end = (uint32_t)(iph - kr_platform_packet_mac_header(pc->platform_pkt)) + total;
    if (iph[9] != 17 || total < ihl + 8 || end > pc->mapped_len || end > pc->length) {
        OPT_ERR("DHCPS_CHKSM_FAIL %s: Could not compute UDP checksum.\n", __func__);
    } else {
        uint8_t *udp = iph + (iph[0] & 0xF) * 4;
        // The checksum field is seeded with the pseudo-header's sum, because a UDP checksum covers
        // the addresses too. The lengths in both headers must be final by now.
        kr_put_be16(udp + 6, kr_ip_pseudo_sum(iph));
        kr_l4_checksum_complete(iph);
    }
    if (kr_platform_packet_is_must_csum(pc->platform_pkt)) {
        OPT_TRACE("%s: Disabling csum offload.\n", __func__);
        kr_platform_packet_clear_must_csum(pc->platform_pkt);
    }
}

void count_failure(void)
{
    // Takes the lock for writing, so the caller must not hold it; build_value has released its
    // read lock before a failure is counted.
    vmk_SpinlockWriteLock(kr_dhcps_config_lock);
    kr_dhcps_vlan_policy_table_ptr->dhcp_stats[KR_DHCPS_STAT_OPT82_FAIL]++;
    vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
}

void drop_packet(kr_packet_ctx_t *pc)
{
    kr_platform_free_packet(pc->platform_pkt);
    // Null tells the caller that the frame is gone, so that it is neither used nor freed a second
    // time.
    pc->platform_pkt = nullptr;
}

// "Vethernet N" and the MAC's text, written by hand: every client frame
// builds them, and the formatting functions cost more than the rest of the
// insertion.
void vethernet_name(char *out, uint32_t n)
{
    static constexpr char kName[] = "Vethernet ";
    memcpy(out, kName, sizeof kName - 1);
    char digits[10];
    size_t k = 0;
    // Digits come out lowest first and are copied back in reverse: 305 is stored as 5, 0, 3. The
    // test stands at the end so that 0 still gives one digit. The longest result is 10 characters,
    // 10 digits and the terminator, 21 bytes.
    do {
        digits[k++] = (char)('0' + n % 10);
        n /= 10;
    } while (n != 0);
    size_t at = sizeof kName - 1;
    while (k != 0) out[at++] = digits[--k];
    out[at] = 0;
}

void mac_text(char *out, const uint8_t mac[6])
{
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 6; i++) {
        out[3 * i] = kHex[mac[i] >> 4];
        out[3 * i + 1] = kHex[mac[i] & 0xF];
        out[3 * i + 2] = ':';
    }
    // The loop puts a colon after the sixth pair as well, at index 17; the terminator replaces it.
    // The caller's buffer needs 18 bytes.
    out[17] = 0;
}

// The 104 bytes of the option's value for the source port; false when they
// cannot be had.
bool build_value(uint32_t src_ltl, uint8_t value[KR_DHCP_OPT82_LEN])
{
    // One byte longer than the suboption and zeroed, so a configured text that fills the whole
    // length is still terminated for the trace below.
    char circuit[KR_DHCP_CIRCUIT_LEN + 1] = {};
    uint32_t ifindex = 0;
    // The text is copied out under the lock, since kr_dhcps_update_dhcp_relay_opt82_str rewrites
    // it under the same lock. After the release e is only compared with null, not followed.
    vmk_SpinlockReadLock(kr_dhcps_config_lock);
    const kr_port_entry_t *e = kr_get_valid_port_entry(src_ltl);
    if (e != nullptr) {
        if (e->opt82_text[0] != 0) memcpy(circuit, e->opt82_text, KR_DHCP_CIRCUIT_LEN);
        ifindex = kr_ltl_is_virt(src_ltl) ? e->veth_if_index : e->if_index;
    }
    vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
    if (e == nullptr) {
        OPT_ERR("DHCPS_NULL_POINTER %s: No port entry found for LTL\n", __func__);
        return false;
    }
    if (circuit[0] != 0) {
        OPT_TRACE("%s: User defined string <%s> found in the port entry\n", __func__, circuit);
    } else if (ifindex == 0) {
        OPT_ERR("DHCPS_NULL_POINTER %s: invalid ifindex ! \n", __func__);
        return false;
    } else {
        // The name comes from 20 bits of the interface index, counted from 1. An index ending in
        // 0x000040 gives 4 after the shift and mask, and so "Vethernet 5". An index of 0 was
        // refused above and does not become "Vethernet 1".
        vethernet_name(circuit, ((ifindex >> 4) & 0xFFFFF) + 1);
    }
    kr_dhcps_set_suboption(value, 1, KR_DHCP_CIRCUIT_LEN, circuit);
    uint8_t mac[6];
    if (kr_get_card_pri_dov_mac(0, mac) != 0) {
        OPT_ERR("DHCPS_PRIMARY_MAC_FAIL %s: Could not get the Primary DOV MAC\n", __func__);
        return false;
    }
    char remote[KR_DHCP_REMOTE_LEN + 1] = {};
    mac_text(remote, mac);
    // The remote id follows directly behind the circuit id's two header bytes and its full fixed
    // length. Together the two suboptions fill the value, so no byte of it goes out unset.
    kr_dhcps_set_suboption(value + 2 + KR_DHCP_CIRCUIT_LEN, 2, KR_DHCP_REMOTE_LEN, remote);
    return true;
}

}  // namespace

// ---- The message ---------------------------------------------------------------------------

int32_t kr_dhcps_opt_walk(const uint8_t *msg, uint32_t len, uint32_t from, uint8_t code)
{
    // Returns the offset of the code or of the end option, whichever comes first, so a caller
    // looking for another code must check which one it got. Over the bytes 53, 1, 1, 0, 255 with
    // from 0, option 53 leads to 3, the pad to 4, and 4 is returned as the end.
    uint32_t at = from;
    while (at < len) {
        const uint8_t c = msg[at];
        if (c == code || c == KR_DHCP_OPT_END) return (int32_t)at;
        if (c == KR_DHCP_OPT_PAD) {
            at++;
            continue;
        }
        // The length byte itself must lie in the message. A length that points past len ends the
        // loop and also gives -1.
        if (at + 1 >= len) return -1;
        at += 2u + msg[at + 1];
    }
    return -1;
}

uint8_t *kr_dhcps_msg(kr_packet_ctx_t *pc, uint32_t *len)
{
    // *len is written only on success, so callers must test the returned pointer before they use
    // the length.
    if (pc == nullptr || pc->platform_pkt == nullptr || pc->rx_type != KR_RX_TYPE_IPV4 || pc->nh.raw == nullptr ||
        pc->h.raw == nullptr)
        return nullptr;
    const uint32_t start = (uint32_t)pc->l4_offset + 8;
    // The end comes from the IPv4 length and not from the frame, which keeps Ethernet padding out
    // of the message. With l3_offset 14, ip_len 328 and l4_offset 34 the message runs from 42 to
    // 342, 300 bytes. The two limits below hold it inside the mapped bytes and the frame.
    uint32_t end = (uint32_t)pc->l3_offset + pc->ip_len;
    if (end > pc->mapped_len) end = pc->mapped_len;
    if (end > pc->length) end = pc->length;
    if (end <= start) return nullptr;
    *len = end - start;
    return pc->h.raw + 8;
}

// ---- Writers -------------------------------------------------------------------------------

void kr_dhcps_set_suboption(uint8_t *at, uint8_t code, uint8_t length, const void *value)
{
    at[0] = code;
    at[1] = length;
    // Text shorter than the field is filled up with zeros; text that fills it has no terminator.
    // The caller provides length + 2 bytes at this place.
    memset(at + 2, 0, length);
    memcpy(at + 2, value, strnlen(static_cast<const char *>(value), length));
}

int kr_dhcps_set_option(uint8_t *message, uint8_t code, uint8_t length, const void *value, uint8_t skip_to_end,
                        uint32_t msg_len)
{
    int32_t at = KR_DHCP_OPTIONS_AT;
    if (skip_to_end) at = kr_dhcps_opt_walk(message, msg_len, KR_DHCP_OPTIONS_AT, KR_DHCP_OPT_END);
    // The 3 counts the code, the length byte and the new end option. The sign is tested first,
    // because -1 cast to unsigned would wrap in the sum. Nothing has been written when this
    // returns -1.
    if (at < 0 || (uint32_t)at + 3u + length > msg_len) return -1;
    message[at] = code;
    message[at + 1] = length;
    memcpy(message + at + 2, value, length);
    message[at + 2 + length] = KR_DHCP_OPT_END;
    return 0;
}

// ---- Insertion and removal -----------------------------------------------------------------

void kr_dhcps_add_opt82_one_pkt(kr_packet_ctx_t *pc)
{
    if (pc == nullptr || pc->platform_pkt == nullptr) return;
    // Both the option walk and the later copy need the whole frame, and kr_dhcps_msg cuts the
    // message off at mapped_len.
    if (pc->mapped_len < pc->length) kr_packet_map_len(pc, pc->length);
    uint32_t msg_len = 0;
    const uint8_t *msg = kr_dhcps_msg(pc, &msg_len);
    if (msg == nullptr || msg_len <= KR_DHCP_COOKIE_AT) return;
    const bool has_options = msg[KR_DHCP_COOKIE_AT] != 0;
    // 106 bytes more with options and 108 without, given the 104-byte value. The largest ip_len
    // that passes the 16-bit test below is therefore 65429 or 65427.
    const uint32_t n = has_options ? kGrowth : kGrowthNoOptions;
    // Where the option goes must lie in the message before anything changes.
    if (has_options && kr_dhcps_opt_walk(msg, msg_len, KR_DHCP_OPTIONS_AT, KR_DHCP_OPT_END) < 0) return;
    if (!has_options && msg_len < KR_DHCP_OPTIONS_AT) return;
    // Kept as an offset because msg points into the frame that is freed below. Nothing in front of
    // the message moves, so the offset holds for the new frame too.
    const uint32_t msg_at = (uint32_t)pc->l4_offset + 8;
    // The IPv4 and UDP lengths are 16 bits: a datagram that would pass
    // 65,535 bytes is not grown.
    if ((uint32_t)pc->ip_len + n > 0xFFFFu) {
        OPT_ERR("DHCPS_PKT_TOO_BIG %s: %d bytes and the option pass 65535\n", __func__, (int)pc->ip_len);
        drop_packet(pc);
        count_failure();
        return;
    }

    // The value first: a frame that cannot carry it is not sent at all.
    uint8_t value[KR_DHCP_OPT82_LEN];
    if (!build_value(pc->src_ltl, value)) {
        drop_packet(pc);
        count_failure();
        return;
    }

    vmk_PktHandle *old = pc->platform_pkt;
    // Must be read before the old packet is freed; the move and the zeroing below depend on it.
    const uint32_t old_len = kr_platform_packet_length(old);
    vmk_PktHandle *copy = kr_platform_copy_packet(old, n);
    kr_platform_free_packet(old);
    // The old packet is released whether or not the copy succeeded, so the context must not go on
    // pointing at it.
    pc->platform_pkt = nullptr;
    if (copy == nullptr) {
        OPT_ERR("DHCPS_COPY_PACKET_FAIL %s:copy packet did not succeed\n", __func__);
        return;
    }
    kr_packet_take(pc, copy);
    if (old_len + n > pc->mapped_len) kr_packet_map_len(pc, old_len + n);
    uint8_t *frame = kr_platform_packet_mac_header(pc->platform_pkt);
    if (frame == nullptr || pc->mapped_len < old_len + n) {
        OPT_ERR("DHCPS_NULL_POINTER %s: return data NULL. pc->platform_pkt = %p", __func__,
                (void *)pc->platform_pkt);
        drop_packet(pc);
        return;
    }
    // The old frame lies n bytes into the copy. Moving it to the front turns the spare room into n
    // free bytes at the end, where the message can grow. The two ranges overlap, hence memmove.
    memmove(frame, frame + n, old_len);
    memset(frame + old_len, 0, n);
    // The header pointers must be set again, since they were made for the packet that was freed.
    kr_packet_set_header_ptrs(pc);

    uint8_t *iph = frame + pc->l3_offset;
    uint8_t *udp = frame + pc->l4_offset;
    kr_put_be16(udp + 4, (uint16_t)(kr_get_be16(udp + 4) + n));
    // pc->ip_len still holds the old length here; it is not refreshed before reparse. The header
    // checksum on the next line has to follow this write.
    kr_put_be16(iph + 2, (uint16_t)(pc->ip_len + n));
    kr_ip_hdr_checksum(iph);

    // The headers are parsed once, over the finished frame.
    uint8_t *message = frame + msg_at;
    // msg_len + n is the grown message. With the old end at offset e < msg_len the option needs e
    // + 107 bytes, which is at most msg_len + 106, so it fits exactly even when the end was the
    // last byte.
    if (kr_dhcps_set_option(message, KR_DHCP_OPT_RELAY_INFO, KR_DHCP_OPT82_LEN, value, has_options ? 1 : 0,
                            msg_len + n) != 0) {
        drop_packet(pc);
        count_failure();
        return;
    }
    // Last of the writes, because the sum covers the option and the new UDP length.
    udp_checksum(pc, iph);
    reparse(pc);
}

uint32_t kr_dhcps_remove_opt82_one_pkt(kr_packet_ctx_t *pc)
{
    if (pc == nullptr || pc->platform_pkt == nullptr) return 0;
    if (pc->mapped_len < pc->length) kr_packet_map_len(pc, pc->length);
    uint32_t len = 0;
    uint8_t *msg = kr_dhcps_msg(pc, &len);
    if (msg == nullptr || len <= KR_DHCP_OPTIONS_AT) return 0;
    const int32_t at = kr_dhcps_opt_walk(msg, len, KR_DHCP_OPTIONS_AT, KR_DHCP_OPT_RELAY_INFO);
    // The walk stops at the end option too, so reaching it means that option 82 is absent.
    if (at < 0 || msg[at] == KR_DHCP_OPT_END) {
        OPT_TRACE("%s: No opt 82 to decap in this dhcp offer packet  \n", __func__);
        return 0;
    }
    if ((uint32_t)at + 1 >= len) return 0;
    const uint32_t size = 2u + msg[at + 1];
    // The walk vouches only for the option's first byte. Without this test the move below would
    // start behind the message.
    if ((uint32_t)at + size > len) return 0;
    // The options behind it move up to its place; pads fill the freed bytes
    // in front of the message's old end.
    const int32_t end = kr_dhcps_opt_walk(msg, len, (uint32_t)at + size, KR_DHCP_OPT_END);
    const uint32_t tail_end = end < 0 ? len : (uint32_t)end + 1;
    // With the option at 20, a size of 106 and the end option at 130, tail_end is 131: bytes 126
    // to 130 move to 20 to 24, and pads cover 25 to 130. If no end option follows, everything up
    // to len moves.
    memmove(msg + at, msg + at + size, tail_end - (at + size));
    memset(msg + tail_end - size, KR_DHCP_OPT_PAD, size);
    // The message keeps its size, so the IPv4 header and its checksum stay valid; only the UDP
    // checksum has to follow the moved bytes.
    udp_checksum(pc, pc->nh.raw);
    reparse(pc);
    return 0;
}

// ---- Operations ----------------------------------------------------------------------------

namespace {

// The member pointer chooses the switch. Any nonzero byte is stored as 1, and the caller brings
// the whole log text so that it names the operation and not this helper.
uint32_t set_switch(const void *buf, uint8_t kr_dhcps_vlan_policy_table_t::*field, const char *null_text)
{
    if (buf == nullptr) {
        CFG_ERR("%s", null_text);
        return KR_DHCPS_FAIL;
    }
    vmk_SpinlockWriteLock(kr_dhcps_config_lock);
    kr_dhcps_vlan_policy_table_ptr->*field = *static_cast<const uint8_t *>(buf) != 0 ? 1 : 0;
    vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
    return 0;
}

// A null buf also returns 0, with nothing written.
uint32_t get_switch(void *buf, uint8_t kr_dhcps_vlan_policy_table_t::*field)
{
    if (buf == nullptr) return 0;
    vmk_SpinlockReadLock(kr_dhcps_config_lock);
    *static_cast<uint8_t *>(buf) = kr_dhcps_vlan_policy_table_ptr->*field;
    vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
    return 0;
}

}  // namespace

uint32_t kr_dhcps_enable_global_opt82(uint32_t, const void *buf)
{
    return set_switch(buf, &kr_dhcps_vlan_policy_table_t::global_opt82,
                      "DHCPS_NULL_POINTER kr_dhcps_enable_global_opt82: Null pointer passed\n");
}

uint32_t kr_dhcps_enable_relay_opt82(uint32_t, const void *buf)
{
    return set_switch(buf, &kr_dhcps_vlan_policy_table_t::relay_opt82,
                      "DCHPS_NULL_POINTER kr_dhcps_enable_relay_opt82: Null pointer passed\n");
}

uint32_t kr_dhcps_get_global_opt82(uint32_t, void *buf)
{
    return get_switch(buf, &kr_dhcps_vlan_policy_table_t::global_opt82);
}

uint32_t kr_dhcps_get_relay_opt82(uint32_t, void *buf)
{
    return get_switch(buf, &kr_dhcps_vlan_policy_table_t::relay_opt82);
}

uint32_t kr_dhcps_update_dhcp_relay_opt82_str(uint32_t, const void *buf, uint32_t *length)
{
    if (buf == nullptr || length == nullptr) {
        CFG_ERR("DHCPS_NULL_POINTER %s: Null pointer(s) passed\n", __func__);
        return KR_DHCPS_FAIL;
    }
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    // The fixed part must be present before the state at 0, the text at 4 and the count at 84 are
    // read.
    if (*length < KR_DHCPS_OPT82_STR_FIXED) {
        CFG_ERR("DHCPS_SIZE_ERROR %s: Insufficient size of struct ptr passed\n", __func__);
        return KR_DHCPS_FAIL;
    }
    const uint32_t state = kr_get_le32(b);
    const uint32_t num = kr_get_le32(b + 84);
    // Computed in 64 bits: a count of 0x40000000 times 4 would be 0 in 32 bits and pass with no
    // entries behind it.
    if ((uint64_t)*length != KR_DHCPS_OPT82_STR_FIXED + 4ull * num) {
        CFG_ERR("DHCPS_SIZE_ERROR %s: Insufficient size of struct ptr passed\n", __func__);
        return KR_DHCPS_FAIL;
    }
    if (num > KR_DHCPS_PORT_ROWS) CFG_TRACE("%s: num_entries passed is more than num ports\n", __func__);
    char text[KR_PORT_OPT82_SIZE];
    memcpy(text, b + 4, sizeof text);
    text[sizeof text - 1] = 0;
    CFG_TRACE("%s: Received: state <%d> num_entries <%d> string <%s>\n", __func__, (int)state, (int)num, text);
    vmk_SpinlockWriteLock(kr_dhcps_config_lock);
    // A port without an entry is skipped and the rest are still handled, so the result is 0 even
    // then.
    for (uint32_t i = 0; i < num; i++) {
        const uint32_t ltl = kr_get_le32(b + KR_DHCPS_OPT82_STR_FIXED + 4 * i);
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        if (e == nullptr) {
            CFG_WARN("%s: No Port Entry Found for LTL\n", __func__);
            continue;
        }
        // Only state 1 sets the text; any other value clears it. Clearing the first byte is
        // enough, as build_value tests just that byte before it uses the text.
        if (state == 1) {
            CFG_TRACE("%s: setting the string %s for ltl %d\n", __func__, text, (int)ltl);
            memcpy(e->opt82_text, text, sizeof text);
        } else {
            CFG_TRACE("%s: Need to reset the string in port entry \n", __func__);
            e->opt82_text[0] = 0;
        }
    }
    vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
    return 0;
}

// Returns 2 for a null buffer and 1 for a port without an entry. A port number above KR_MAX_LTL
// gives 0 with nothing written. The text goes to byte 4, and the first four bytes are left as the
// caller had them.
uint32_t kr_dhcps_get_dhcp_intf_opt82_str(uint32_t ltl, void *buf)
{
    if (buf == nullptr) return 2;
    if (ltl > KR_MAX_LTL) return 0;
    vmk_SpinlockReadLock(kr_dhcps_config_lock);
    const kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e != nullptr) memcpy(static_cast<uint8_t *>(buf) + 4, e->opt82_text, KR_PORT_OPT82_SIZE);
    vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
    return e == nullptr ? 1 : 0;
}
