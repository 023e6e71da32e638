// Notifications from the data path to the agent: the registry of in-module
// handlers and of the agent's registrations, the sending entry, and the frame
// that carries a notification to the agent as a supervisor-link frame on the
// layer-2 device module's device 0.
#include <atomic>
#include <cstring>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "plessor.h"
#include "krcard.h"
#include "krlog.h"
#include "krplatform_vmk.h"
#include "krporttable.h"
#include "vmkapi.h"

// Delivers a notification twice: first to the handlers registered inside the module for its type,
// then to the agent as one layer-2 frame. kr_dp_send_notify is the entry: it checks its arguments,
// runs the handlers and passes the record to kr_dpa_api_send_notification, which gathers the
// card's addresses and numbers for kr_platform_send_notification to build, write and free the
// frame. Senders share the handler table, indexed by type, and two message counters.
// kr_notify_init has to run before the first registration, because it clears the table.
uint32_t kr_debug_print_krnotify = KR_DEBUG_DEFAULT;

kr_notify_reg_t kr_notify_table[KR_DP_NOTIFY_TYPES];

#define NOTIFY_TRACE(...) KR_LOG(kr_debug_print_krnotify, KR_LVL_DEBUG, __VA_ARGS__)
#define NOTIFY_ERR(...) KR_LOG(kr_debug_print_krnotify, KR_LVL_LOG, __VA_ARGS__)

namespace {

// The frame's layout: 802.3 header, LLC/SNAP, the AIPC header at 22 and the
// MTS header at 62, all big-endian.
constexpr uint32_t kLenOff = 12;
constexpr uint32_t kAipcOff = 22;
constexpr uint32_t kMtsOff = 62;
constexpr uint32_t kAipcHdrSize = 40;
constexpr uint32_t kMtsHdrSize = 44;
constexpr uint8_t kLlcSnap[8] = {0xAA, 0xAA, 0x03, 0x02, 0xA7, 0xC3, 0x01, 0x20};
constexpr uint32_t kNodeBroadcast = 0xFFFFFFFF;
static_assert(kAipcOff + kAipcHdrSize == kMtsOff);
static_assert(kMtsOff + kMtsHdrSize == KR_NOTIFY_FRAME_TYPE_OFF);
static_assert(KR_NOTIFY_FRAME_TYPE_OFF + 4 == KR_NOTIFY_FRAME_HDR_SIZE);

// Shared by every sender; each frame takes the next of both.
std::atomic<uint32_t> aipc_msg_id{0};
std::atomic<uint32_t> mts_msg_id{0};

uint32_t next_aipc_id(void)
{
    uint32_t old = aipc_msg_id.load(std::memory_order_relaxed), next;
    do {
        // Zero is skipped on wrap: 5 is followed by 6, but 0xFFFFFFFF by 1, which a plain
        // fetch_add could not do. When another sender wins the exchange, 'old' is reloaded and the
        // next value is worked out again.
        next = old + 1 == 0 ? 1 : old + 1;
    } while (!aipc_msg_id.compare_exchange_weak(old, next, std::memory_order_relaxed));
    return next;
}

// fetch_add returns the value before the addition, so 1 is added again to get the ID just taken.
// Unlike the AIPC counter, this one may wrap to 0.
uint32_t next_mts_id(void) { return mts_msg_id.fetch_add(1, std::memory_order_relaxed) + 1; }

bool type_ok(uint32_t type) { return type < KR_DP_NOTIFY_TYPES; }

}  // namespace

// Takes the last IDs used, not the next ones: after a call with 7 and 9, the next frame carries 8
// and 10.
void kr_notify_set_msg_ids(uint32_t aipc, uint32_t mts)
{
    aipc_msg_id.store(aipc, std::memory_order_relaxed);
    mts_msg_id.store(mts, std::memory_order_relaxed);
}

// ---- Registry -------------------------------------------------------------------------------

int kr_notify_init(void)
{
    memset(kr_notify_table, 0, sizeof kr_notify_table);
    return 0;
}

int kr_notify_exit(void) { return 0; }
int kr_port_notify_init(void) { return 0; }
int kr_port_notify_exit(void) { return 0; }
int kr_attach_notify_init(void) { return 0; }
int kr_attach_notify_exit(void) { return 0; }

int kr_dp_register_notification(uint32_t type, kr_notify_handler_t handler, uint32_t value)
{
    if (handler == nullptr || !type_ok(type)) {
        NOTIFY_ERR("%s: arguments are invalid", __func__);
        return -1;
    }
    kr_notify_reg_t &row = kr_notify_table[type];
    // Rows fill from slot 0, so 'count' is also the index of the next free slot. Duplicates are
    // not looked for: a handler registered twice runs twice for each notification.
    if (row.count >= KR_DP_NOTIFY_HANDLERS) {
        NOTIFY_ERR("%s: Max registrations reached for notificaion %d", __func__, (int)type);
        return -1;
    }
    NOTIFY_TRACE("%s: Registering notification %d", __func__, (int)type);
    row.handlers[row.count] = handler;
    row.values[row.count] = value;
    row.count++;
    return 0;
}

int kr_dp_unregister_notification(uint32_t type, kr_notify_handler_t handler)
{
    if (handler == nullptr || !type_ok(type)) {
        NOTIFY_ERR("%s: arguments are invalid", __func__);
        return -1;
    }
    NOTIFY_TRACE("%s: De-registering notification %d", __func__, (int)type);
    kr_notify_reg_t &row = kr_notify_table[type];
    // Without this return an empty row's count would go below zero or wrap, and the writes after
    // it would land outside the arrays.
    if (row.count == 0) return 0;
    row.count--;
    row.handlers[row.count] = nullptr;
    row.values[row.count] = 0;
    return 0;
}

int kr_register_notification(uint32_t, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    // The request starts with the type as four little-endian bytes, so 'buf' must hold at least
    // that many.
    uint32_t type = kr_get_le32(static_cast<const uint8_t *>(buf));
    if (!type_ok(type)) return KR_DPA_STATUS_BAD_ARG;
    NOTIFY_TRACE("%s: Received registration request for notification %d", __func__, (int)type);
    kr_notify_table[type].dpacount++;
    return KR_DPA_STATUS_OK;
}

int kr_deregister_notification(uint32_t, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint32_t type = kr_get_le32(static_cast<const uint8_t *>(buf));
    if (!type_ok(type)) return KR_DPA_STATUS_BAD_ARG;
    NOTIFY_TRACE("%s: Received de-registration request for notification %d", __func__, (int)type);
    // Keeps the count from passing below zero when the agent deregisters more often than it
    // registered.
    if (kr_notify_table[type].dpacount == 0) {
        NOTIFY_TRACE("%s: Invalid unregistration, dpacount would be < 0", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_notify_table[type].dpacount--;
    return KR_DPA_STATUS_OK;
}

// ---- The frame -----------------------------------------------------------------------------------

void kr_notify_frame_build(uint8_t *f, uint32_t type, const void *data, uint32_t len, const uint8_t *smac,
                           const uint8_t *dmac, uint32_t card, uint32_t domain, uint32_t aipc_id, uint32_t mts_id)
{
    // Card 3 gives 0x402: the card number plus one above the low byte, and 2 in it.
    const uint32_t node = ((card + 1) << 8) | 2;
    // The buffer comes uninitialised from the heap, and the header fields not written below have
    // to read as zero.
    memset(f, 0, KR_NOTIFY_FRAME_HDR_SIZE);
    memcpy(f, dmac, 6);
    memcpy(f + 6, smac, 6);
    // Counts what follows the 14-byte header. With 16 bytes of data the frame is 126 bytes and
    // this field 112; the AIPC length is then 104 and the MTS length 64, each counted from the
    // start of its own header.
    kr_put_be16(f + kLenOff, (uint16_t)(len + KR_NOTIFY_FRAME_HDR_SIZE - 14));
    memcpy(f + 14, kLlcSnap, sizeof kLlcSnap);
    uint8_t *a = f + kAipcOff;   // version, flags and type 0: MTS, no acknowledgement
    kr_put_be32(a + 4, len + kAipcHdrSize + kMtsHdrSize + 4);
    kr_put_be32(a + 8, node);
    kr_put_be32(a + 12, kNodeBroadcast);
    kr_put_be32(a + 24, aipc_id);
    kr_put_be16(a + 34, (uint16_t)domain);
    uint8_t *m = f + kMtsOff;
    kr_put_be32(m, 4);
    kr_put_be32(m + 4, kNodeBroadcast);
    kr_put_be32(m + 8, node);
    kr_put_be32(m + 16, KR_NOTIFY_MTS_SRC_SAP);
    kr_put_be32(m + 20, KR_NOTIFY_MTS_OPCODE);
    kr_put_be32(m + 24, mts_id);
    kr_put_be32(m + 40, len + kMtsHdrSize + 4);
    kr_put_be32(f + KR_NOTIFY_FRAME_TYPE_OFF, type);
    // 'data' may be null when 'len' is 0, and memcpy must not be given a null pointer even for no
    // bytes.
    if (len != 0) memcpy(f + KR_NOTIFY_FRAME_HDR_SIZE, data, len);
}

int kr_platform_send_notification(uint32_t type, const void *data, uint32_t len, const uint8_t *smac,
                                  const uint8_t *dmac, uint32_t card, uint32_t domain)
{
    NOTIFY_TRACE("%s(%d, 0x%p, %d)", __func__, (int)type, data, (int)len);
    const uint32_t frame_len = len + KR_NOTIFY_FRAME_HDR_SIZE;
    auto *frame = static_cast<uint8_t *>(vmk_HeapAlloc(dravik_default_heap, frame_len));
    if (frame == nullptr) {
        NOTIFY_ERR("PLFMESX_VMW_ERR %s: Failed to alloc memory(%d, 0x%p, %d)", __func__, (int)type, data, (int)len);
        return -1;
    }
    // The IDs are taken only once the buffer exists, so a failed allocation uses up none; a failed
    // write does.
    kr_notify_frame_build(frame, type, data, len, smac, dmac, card, domain, next_aipc_id(), next_mts_id());
    uint32_t st = plessor_notify_write_packet(frame, frame_len);
    // Freed whether or not the write succeeded, and before the status is examined, so that both
    // exits release it.
    vmk_HeapFree(dravik_default_heap, frame);
    if (st != 0) {
        NOTIFY_ERR("PLFMESX_INTERNAL_WARN %s: Failed sending notification packet!! (%s)", __func__,
                   vmk_StatusToString(st));
        return -1;
    }
    return 0;
}

int kr_dpa_api_send_notification(uint32_t type, const void *data, uint32_t len)
{
    NOTIFY_TRACE("kr_dpa_api_send_notification(%d, 0x%p, %d)", (int)type, data, (int)len);
    uint8_t dmac[KR_CARD_MAC_SIZE] = {};
    uint8_t smac[KR_PORT_MAC_REC_SIZE] = {};
    uint8_t word[4] = {};
    kr_get_user_dpa_mac(0, dmac);
    kr_get_card_domain(0, word);
    uint32_t domain = kr_get_le32(word);
    uint32_t n = KR_PORT_MAC_REC_SIZE;
    // A failed lookup may have left part of an address behind; the frame then goes out with an
    // all-zero source.
    if (kr_get_port_mac_addr(KR_LTL_AIPC, smac, &n) != 0) memset(smac, 0, sizeof smac);
    // 'word' still holds the domain; cleared, it cannot pass for the card number if the next call
    // writes nothing.
    memset(word, 0, sizeof word);
    kr_get_card_number(0, word);
    return kr_platform_send_notification(type, data, len, smac, dmac, kr_get_le32(word), domain);
}

int kr_dp_send_notify(uint32_t type, void *data, uint32_t len)
{
    if (data == nullptr || len > KR_DP_NOTIFY_MAX_LEN || !type_ok(type)) {
        NOTIFY_ERR("%s: Data is NULL or too large", __func__);
        return -1;
    }
    NOTIFY_TRACE("%s: Sending notification %d with size %d bytes", __func__, (int)type, (int)len);
    const kr_notify_reg_t &row = kr_notify_table[type];
    // Handlers run in the caller's context and get the caller's own record, before it is copied
    // into the frame. A change made by a handler therefore reaches the agent too.
    for (uint32_t i = 0; i < KR_DP_NOTIFY_HANDLERS; i++) {
        kr_notify_handler_t h = row.handlers[i];
        if (h != nullptr) h(data);
    }
    if (kr_dpa_api_send_notification(type, data, len) != 0) {
        NOTIFY_ERR("%s: Notifcation send to DPA failed", __func__);
        return -1;
    }
    return 0;
}
