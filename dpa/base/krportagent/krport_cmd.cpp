// The port command message: decoded, each interface entry applied in order,
// answered with the entries' statuses, then the enabled ports' link state
// reported to the supervisor that sent it.
//
// Decoded whole, a message of 512 entries of five commands takes 1.36 MB
// (528 bytes a command), more than the agent heap holds. The entries are
// decoded one at a time instead: the message is first checked end to end as
// the message decoder checks it, so that one it refuses is refused with its
// code before anything is applied, and then each entry is decoded, applied
// and encoded into the answer in turn. What stays for the whole message is
// the answer and, for the link update, each entry's interface and whether it
// enables the port.
#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krheap.h"
#include "krpfmagent.h"
#include "krportagent.h"
#include "tlv_utils.h"

int (*kr_port_send_response)(mts_msg_t *msg, const void *payload, uint32_t length) = kr_agent_send_response;

namespace {

constexpr uint16_t TLV_HEAD = 58;
constexpr uint16_t TLV_ENTRY = 59;
constexpr uint32_t TLV_HDR = 4;
constexpr uint32_t TLV_MAX_VALUE = 0xFFFF;
constexpr uint32_t HEAD_SIZE = sizeof(rix_agents_port_cmd_data_t);
constexpr uint32_t ENTRY_SIZE = sizeof(rix_agents_port_cmd_intf_entry_t);
constexpr uint32_t CMD_SIZE = sizeof(rix_agents_port_cmd_t);
constexpr uint32_t PORT_CMD_ENABLE = 1;
static_assert(HEAD_SIZE == 8 && ENTRY_SIZE == 12 && CMD_SIZE == 528);

// One TLV of the received array.
struct tlv_item {
    uint16_t type;
    uint32_t len;
    const uint8_t *value;
};

// The array's TLVs by its count word, never read past 'len' bytes.
struct tlv_walk {
    const uint8_t *a;
    uint32_t len;
    uint32_t count = 0, i = 0;
    uint64_t at = 4;

    uint32_t start()
    {
        if (len < 4) return TLVU_E_TRUNCATED;
        count = kr_get_be32(a);
        return 0;
    }
    // 1: an item; 0: the end; a result code above 1.
    uint32_t next(tlv_item *it)
    {
        if (i == count) return 0;
        if (at + TLV_HDR > len) return TLVU_E_TRUNCATED;
        it->type = kr_get_be16(a + at);
        it->len = kr_get_be16(a + at + 2);
        it->value = a + at + TLV_HDR;
        if (at + TLV_HDR + it->len > len) return TLVU_E_TRUNCATED;
        at += TLV_HDR + it->len;
        i++;
        return 1;
    }
};

// The record size of a part's value, -1 when it cannot be sized (a value
// shorter than its count word is refused before the codecs see it).
int32_t head_struct_sz(const tlv_item &it)
{
    return it.len < 4 ? -1 : rix_agents_port_cmd_data_get_struct_sz(it.value, (int32_t)it.len);
}
int32_t entry_struct_sz(const tlv_item &it)
{
    return it.len < 4 ? -1 : rix_agents_port_cmd_intf_entry_get_struct_sz(it.value, (int32_t)it.len);
}

// A buffer of the agent heap reused for every decoded entry.
struct scratch_t {
    uint8_t *p = nullptr;
    uint32_t cap = 0;

    ~scratch_t()
    {
        if (p != nullptr) kr_heap_free(kr_agent_heap, p);
    }
    // 'size' bytes, zeroed; null when the heap refuses them.
    uint8_t *take(uint32_t size)
    {
        if (size > cap) {
            if (p != nullptr) kr_heap_free(kr_agent_heap, p);
            cap = 0;
            p = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, size));
            if (p == nullptr) return nullptr;
            cap = size;
        }
        memset(p, 0, size);
        return p;
    }
};

// The message as it is walked: its head, and what the answer and the link
// update will need, counted when it is checked.
struct cmd_msg_t {
    cmd_msg_t(const uint8_t *array, uint32_t length) : a(array), len(length) {}
    const uint8_t *a;
    uint32_t len;
    rix_agents_port_cmd_data_t head{};
    uint64_t reply_size = 0;   // the encoded answer, count word included
    uint64_t link_size = 0;    // the link update's record
    scratch_t scratch;

    // Decodes the entry 'it' into the scratch buffer; 'room' is what the
    // whole decoded record would still have for it.
    uint32_t decode_entry(const tlv_item &it, uint64_t room, rix_agents_port_cmd_intf_entry_t **out)
    {
        int32_t s = entry_struct_sz(it);
        if (s < 0 || (uint64_t)s > room) return TLVU_E_TRUNCATED;
        uint8_t *buf = scratch.take((uint32_t)s);
        if (buf == nullptr) return TLVU_E_NOMEM;
        auto *e = reinterpret_cast<rix_agents_port_cmd_intf_entry_t *>(buf);
        uint32_t rc = rix_agents_port_cmd_intf_entry_to_struct(&e, it.value, (int32_t)it.len, TLVU_CALLER_RECORD);
        if (rc != 0) return rc;
        if (rix_agents_port_cmd_intf_entry_size(e) > room) return TLVU_E_TRUNCATED;
        *out = e;
        return 0;
    }

    // The checks of the message decoder, in its order and with its codes:
    // the TLVs inside the length, every entry's value decodable, one head
    // before any entry, as many entries as the head counts, and the whole
    // inside the record the entries' sizes add up to.
    uint32_t check()
    {
        tlv_walk w{a, len};
        uint32_t rc = w.start();
        if (rc != 0) return rc;
        uint64_t record = HEAD_SIZE;
        tlv_item it;
        while ((rc = w.next(&it)) == 1) {
            if (it.type != TLV_ENTRY) continue;
            int32_t s = entry_struct_sz(it);
            if (s < 0) return TLVU_E_TRUNCATED;
            record += (uint32_t)s;
        }
        if (rc != 0) return rc;
        if (record > UINT32_MAX) return TLVU_E_OVERFLOW;

        w = tlv_walk{a, len};
        w.start();
        bool have_head = false;
        uint32_t entries = 0;
        uint64_t used = HEAD_SIZE;
        reply_size = 4 + TLV_HDR;
        link_size = HEAD_SIZE;
        while ((rc = w.next(&it)) == 1) {
            if (it.type == TLV_HEAD) {
                if (have_head) return TLVU_E_INVALID;   // a second head would recount the entries
                have_head = true;
                int32_t s = head_struct_sz(it);
                if (s < 0 || (uint64_t)s > record) return TLVU_E_TRUNCATED;
                uint8_t *buf = scratch.take((uint32_t)s < HEAD_SIZE ? HEAD_SIZE : (uint32_t)s);
                if (buf == nullptr) return TLVU_E_NOMEM;
                auto *h = reinterpret_cast<rix_agents_port_cmd_data_t *>(buf);
                rc = rix_agents_port_cmd_data_to_struct(&h, it.value, (int32_t)it.len, TLVU_CALLER_RECORD);
                if (rc != 0) return rc;
                memcpy(&head, buf, HEAD_SIZE);
                reply_size += rix_agents_port_cmd_data_get_tlv_sz(&head);
            } else if (it.type == TLV_ENTRY) {
                if (!have_head) return TLVU_E_INVALID;   // entries are placed by the head's count
                rix_agents_port_cmd_intf_entry_t *e = nullptr;
                rc = decode_entry(it, record - used, &e);
                if (rc != 0) return rc;
                used += rix_agents_port_cmd_intf_entry_size(e);
                if (entries < head.num_intf) {
                    reply_size += TLV_HDR + rix_agents_port_cmd_intf_entry_get_tlv_sz(e);
                    link_size += ENTRY_SIZE + (enables(e) ? CMD_SIZE : 0);
                }
                entries++;
            }
        }
        if (rc != 0) return rc;
        if (!have_head) return TLVU_E_NOT_FOUND;
        if (head.num_intf > entries) return TLVU_E_TRUNCATED;
        if (reply_size > UINT32_MAX || link_size > UINT32_MAX) return TLVU_E_OVERFLOW;
        return 0;
    }

    // Hands the head's count of entries, decoded one at a time, to 'each'
    // (a message that passed check()).
    template <class F>
    uint32_t for_each_entry(F each)
    {
        tlv_walk w{a, len};
        w.start();
        uint32_t n = 0;
        tlv_item it;
        while (n < head.num_intf && w.next(&it) == 1) {
            if (it.type != TLV_ENTRY) continue;
            rix_agents_port_cmd_intf_entry_t *e = nullptr;
            uint32_t rc = decode_entry(it, UINT32_MAX, &e);
            if (rc != 0) return rc;
            each(e, n++);
        }
        return 0;
    }

    static bool enables(const rix_agents_port_cmd_intf_entry_t *e)
    {
        for (uint32_t c = 0; c < e->num_cmds; c++)
            if (e->cmds[c].cmd == PORT_CMD_ENABLE) return true;
        return false;
    }
};

// The answer under construction: count word, the head's TLV (written last,
// when its status is known), then one TLV per entry.
struct reply_t {
    uint8_t *buf = nullptr;
    uint32_t cap = 0, used = 0;
    uint32_t rc = 0;

    bool open(uint32_t size, uint32_t entries, uint32_t head_len)
    {
        buf = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, size));
        if (buf == nullptr) return false;
        memset(buf, 0, size);
        cap = size;
        kr_put_be32(buf, entries + 1);
        used = 4 + TLV_HDR + head_len;
        return true;
    }
    // The TLV header of 'type' before the 'len' bytes written at 'at'.
    uint32_t tlv(uint32_t at, uint16_t type, uint32_t len)
    {
        if (len > TLV_MAX_VALUE) return TLVU_E_OVERFLOW;
        kr_put_be16(buf + at, type);
        kr_put_be16(buf + at + 2, (uint16_t)len);
        return 0;
    }
    void add_entry(const rix_agents_port_cmd_intf_entry_t *e)
    {
        if (rc != 0) return;
        if (used + TLV_HDR > cap) {
            rc = TLV_E_ARRAY;
            return;
        }
        uint8_t *p = buf + used + TLV_HDR;
        uint32_t room = cap - used - TLV_HDR, len = 0;
        rc = rix_agents_port_cmd_intf_entry_to_tlv(e, &p, &room, 0, &len, TLVU_CALLER_BUFFER);
        if (rc == 0) rc = tlv(used, TLV_ENTRY, len);
        if (rc == 0) used += TLV_HDR + len;
    }
    void put_head(const rix_agents_port_cmd_data_t *head, uint32_t head_len)
    {
        if (rc != 0) return;
        uint8_t *p = buf + 4 + TLV_HDR;
        uint32_t room = head_len, len = 0;
        rc = rix_agents_port_cmd_data_to_tlv(head, &p, &room, 0, &len, TLVU_CALLER_BUFFER);
        if (rc == 0 && len != head_len) rc = TLV_E_ARRAY;
        if (rc == 0) rc = tlv(4, TLV_HEAD, len);
    }
    ~reply_t()
    {
        if (buf != nullptr) kr_heap_free(kr_agent_heap, buf);
    }
};

// The link update's record: each entry's interface, and its enable (one
// command) when it has one; nothing else of an entry is read there.
struct link_rec_t {
    rix_agents_port_cmd_payld_t *rec = nullptr;
    uint8_t *at = nullptr;

    bool open(uint32_t size)
    {
        rec = static_cast<rix_agents_port_cmd_payld_t *>(kr_heap_alloc(kr_agent_heap, size));
        if (rec == nullptr) return false;
        memset(rec, 0, size);
        at = rec->entries;
        return true;
    }
    void add(const rix_agents_port_cmd_intf_entry_t *e)
    {
        auto *l = reinterpret_cast<rix_agents_port_cmd_intf_entry_t *>(at);
        l->if_index = e->if_index;
        l->status = e->status;
        l->num_cmds = cmd_msg_t::enables(e) ? 1 : 0;
        if (l->num_cmds != 0) l->cmds[0].cmd = PORT_CMD_ENABLE;
        rec->data.num_intf++;
        at += rix_agents_port_cmd_intf_entry_size(l);
    }
    ~link_rec_t()
    {
        if (rec != nullptr) kr_heap_free(kr_agent_heap, rec);
    }
};

// The answer of a message that is not applied: the head alone.
void reply_head_only(mts_msg_t *msg, uint32_t status)
{
    rix_agents_port_cmd_payld_t head{};
    head.data.status = status;
    uint8_t *out = nullptr;
    uint32_t allocated = 0, used = 0;
    if (rix_agents_port_cmd_payld_to_tlv(&head, &out, &allocated, 0, &used, 0) != 0) {
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR ERROR: struct to payload returned error \n");
        if (out != nullptr) kr_heap_free(kr_agent_heap, out);
        return;
    }
    uint32_t node = kr_get_dest_dov_nodeid(msg, nullptr);
    if (kr_port_send_response(msg, out, used) < 0)
        PORT_LOG(KR_LVL_LOG, "DPA_MTS_ERR %s: send failed size %d\n", "kr_port_cmd_handler", (int)used);
    send_link_update_to_ethpm(node, &head);
    kr_heap_free(kr_agent_heap, out);
}

}  // namespace

int kr_port_cmd_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_port_cmd_handler";
    PORT_LOG(KR_LVL_DEBUG, "%s opcode %d, reqlen %d \n", fn, (int)opcode, (int)length);
    if (payload == nullptr || opcode != MTS_OPC_PORT_CMD) return -1;

    cmd_msg_t m{payload, length};
    uint32_t rc = m.check();
    if (rc != 0) {
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR payload to struct returned error \n");
        reply_head_only(msg, rc);
        return 0;
    }
    const bool reconnect = kr_hr_mode_is_reconnect() != 0;
    if (reconnect) PORT_LOG(KR_LVL_DEBUG, "HR_MODE: %s: Ignoring Port Client Config\n", fn);
    rix_agents_port_cmd_data_t head = m.head;
    head.status = 0;
    const uint32_t n = head.num_intf;

    kr_port_entry_info_t *info = nullptr;
    if (!reconnect && n != 0) {
        info = static_cast<kr_port_entry_info_t *>(kr_heap_alloc(kr_agent_heap, n * (uint32_t)sizeof(kr_port_entry_info_t)));
        if (info == nullptr) {
            PORT_LOG(KR_LVL_LOG, "DPA_NO_MEMORY No memory for entry info array\n");
            reply_head_only(msg, 0);
            return 0;
        }
        memset(info, 0, n * sizeof(kr_port_entry_info_t));
    }
    const uint32_t head_len = rix_agents_port_cmd_data_get_tlv_sz(&head);
    reply_t reply;
    link_rec_t link;
    bool opened = reply.open((uint32_t)m.reply_size, n, head_len) && link.open((uint32_t)m.link_size);
    if (opened) {
        rc = m.for_each_entry([&](rix_agents_port_cmd_intf_entry_t *e, uint32_t i) {
            if (!reconnect) {
                uint32_t result = kr_port_cfg_interface(msg, e, info, i, n);
                e->status = result;
                if (result != 0) head.status = result;
            }
            reply.add_entry(e);
            link.add(e);
        });
        if (rc == 0) reply.put_head(&head, head_len);
    }
    if (info != nullptr) kr_heap_free(kr_agent_heap, info);
    if (!opened || rc != 0 || reply.rc != 0) {
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR ERROR: struct to payload returned error \n");
        return 0;
    }

    uint32_t node = kr_get_dest_dov_nodeid(msg, nullptr);
    if (kr_port_send_response(msg, reply.buf, reply.used) < 0)
        PORT_LOG(KR_LVL_LOG, "DPA_MTS_ERR %s: send failed size %d\n", fn, (int)reply.used);
    else
        PORT_LOG(KR_LVL_DEBUG, "%s: send SUCCESS size %d\n", fn, (int)reply.used);
    send_link_update_to_ethpm(node, link.rec);
    return 0;
}
