// The common bodies of the parse and build operations and the free
// operations of the agent message family (contracts in rix_agents_msg_ops.h).
#include "rix_agents_msg_ops.h"

#include <cstddef>
#include <cstdio>

#include "krheap.h"
#include "mts.h"

// Decodes MTS payloads into records, encodes records into TLV arrays and frees both, with the
// per-message work done through function pointers. Parsing filters by opcode and payload length,
// asks the codec for the record's size and then decodes; building runs the encoder and publishes
// its array or clears the outputs. Everything allocated here lives in kr_agent_heap, so the same
// heap must take it back. The free operations work from the inside out: nested blocks first, then
// the record that points to them, with list walks bounded by the size of the heap block.
uint32_t rix_agents_build_msg(uint32_t (*to_tlv)(const void *, uint8_t **, uint32_t *, uint32_t *),
                              const void *record, uint8_t **p_tlv_array, uint32_t *p_length)
{
    // An invalid call returns before the outputs are written, unlike a failed encode, which sets
    // them to null and 0.
    if (p_tlv_array == nullptr || p_length == nullptr || record == nullptr) return TLVU_E_INVALID;
    uint8_t *array = nullptr;
    uint32_t allocated = 0, used = 0;
    uint32_t rc = to_tlv(record, &array, &allocated, &used);
    if (rc != 0) {
        // An encoder may fail after it has allocated; the array is freed here so that the caller
        // has nothing to release after an error.
        if (array != nullptr) kr_heap_free(kr_agent_heap, array);
        array = nullptr;
        allocated = 0;
    }
    *p_tlv_array = array;
    *p_length = allocated;
    return rc;
}

int rix_agents_parse_msg(const rix_agents_parse_ops_t *ops, const mts_msg_t *msg, uint32_t *p_size,
                         void **p_record, uint32_t *rc)
{
    // 'ops' and 'rc' are used without a check, so callers must pass both.
    if (ops->trace) std::printf("Inside %s\n", ops->name);
    *rc = RIX_AGENTS_PARSE_REFUSED;
    // The result was set to the refusal code just before, so each early return from here on
    // reports a refusal without setting it again.
    if (msg == nullptr || p_size == nullptr || p_record == nullptr) return 0;
    // With num_opcodes 0 the list is not consulted and a message of any opcode goes on to the
    // length check.
    if (ops->num_opcodes != 0) {
        const uint32_t opcode = static_cast<uint32_t>(mts_opc_get(msg));
        bool listed = false;
        for (uint32_t i = 0; i < ops->num_opcodes && !listed; i++) listed = ops->opcodes[i] == opcode;
        if (!listed) return 0;
    }
    const uint8_t *payload = mts_payload_get(msg);
    const uint32_t length = mts_payload_size(msg);
    // A payload that cannot hold its count word, or whose TLVs run past its
    // length, is refused like an empty one: nothing is decoded from it.
    if (payload == nullptr || length < 4 || length > INT32_MAX) return 0;
    const int32_t size = ops->get_struct_sz(payload, static_cast<int32_t>(length));
    // A size of 0 or below is a refusal, not a decode error, and p_size and p_record keep their
    // old values.
    if (size <= 0) return 0;
    void *record = nullptr;
    *rc = ops->to_struct(&record, payload, static_cast<int32_t>(length));
    if (*rc != 0 && record != nullptr) {
        // The callers expect an error and no record.
        ops->release(record);
        record = nullptr;
    }
    *p_size = static_cast<uint32_t>(size);
    *p_record = record;
    // A failed decode also returns 1: the size is stored, the record is null and *rc tells the
    // decoder's code.
    return 1;
}

// ---- Free operations ----

namespace {

void heap_free(void *p)
{
    if (p != nullptr) kr_heap_free(kr_agent_heap, p);
}

// How many elements of 'width' bytes from 'offset' the block of 'record'
// holds: a bound on its count field, which may claim more.
uint32_t held(const void *record, size_t offset, size_t width)
{
    // The check must come first, because the next step reads the heap's block header, which lies
    // directly in front of the record.
    if (kr_heap_pointer_check(kr_agent_heap, const_cast<void *>(record)) != 0) return 0;
    const auto *b = reinterpret_cast<const kr_heap_block_t *>(static_cast<const uint8_t *>(record) -
                                                             sizeof(kr_heap_block_t));
    // Keeps the subtraction below from wrapping. With size 100, offset 16 and width 24 the result
    // is 84 / 24 = 3 whole elements.
    if (b->size <= offset) return 0;
    return static_cast<uint32_t>((b->size - offset) / width);
}

template <class T>
uint32_t walk_count(const T *record, uint32_t count, size_t offset, size_t width)
{
    uint32_t n = held(record, offset, width);
    // The smaller number wins: a count of 10 in a block that holds 3 elements gives a walk of 3.
    return count < n ? count : n;
}

void free_mac_list(rix_agents_mac_list_t *list)
{
    if (list == nullptr) return;
    uint32_t n = walk_count(list, list->mac_count, offsetof(rix_agents_mac_list_t, mac_entry),
                            sizeof(rix_agents_mac_entry_t));
    // The inner lists are reachable through this block alone, so they go before it does.
    for (uint32_t i = 0; i < n; i++) {
        heap_free(list->mac_entry[i].vm_ip_list);
        list->mac_entry[i].vm_ip_list = nullptr;
    }
    heap_free(list);
}

}   // namespace

void rix_agents_free_msg_data(void *block)
{
    kr_heap_free(kr_agent_heap, block);
}

void rix_agents_free_swbd_version_plublish_pld(rix_agents_swbd_version_publish_pld_t *record)
{
    heap_free(record);
}

void rix_agents_free_get_swbd_info_req(rix_agents_get_swbd_info_req_t *record)
{
    heap_free(record);
}

void rix_agents_free_swbd_clear_stale_entries_notify_pld(rix_agents_swbd_clear_stale_entries_notify_t *record)
{
    heap_free(record);
}

void rix_agents_free_mac_update(rix_agents_mac_update_t *record)
{
    if (record == nullptr) return;
    heap_free(record->cookie);
    record->cookie = nullptr;
    // The bound comes from the record's own heap block, so it has to be taken while the record is
    // still allocated.
    uint32_t n = walk_count(record, record->swbd_count, offsetof(rix_agents_mac_update_t, swbd_mac_list),
                            sizeof(rix_agents_swbd_mac_list_t));
    for (uint32_t i = 0; i < n; i++) {
        rix_agents_swbd_mac_list_t &e = record->swbd_mac_list[i];
        free_mac_list(e.mac_list);
        e.mac_list = nullptr;
    }
    heap_free(record);
}

void rix_agents_free_mac_update_rsp(rix_agents_mac_update_rsp_t *record)
{
    if (record == nullptr) return;
    heap_free(record->cookie);
    record->cookie = nullptr;
    uint32_t n = walk_count(record, record->swbd_count, offsetof(rix_agents_mac_update_rsp_t, swbd_mac_list),
                            sizeof(rix_agents_swbd_mac_list_rsp_t));
    for (uint32_t i = 0; i < n; i++) {
        // The lists of a response are freed as single blocks, without the walk over inner pointers
        // that free_mac_list makes for an update.
        heap_free(record->swbd_mac_list[i].mac_list);
        record->swbd_mac_list[i].mac_list = nullptr;
    }
    heap_free(record);
}

void rix_agents_free_swbd_vtep_update_req_payld(rix_agents_swbd_vtep_update_req_t *record)
{
    if (record == nullptr) return;
    uint32_t n = walk_count(record, record->swbd_count,
                            offsetof(rix_agents_swbd_vtep_update_req_t, swbd_vtep_list),
                            sizeof(rix_agents_swbd_vtep_list_update_t));
    for (uint32_t i = 0; i < n; i++) {
        heap_free(record->swbd_vtep_list[i].vtep_list);
        record->swbd_vtep_list[i].vtep_list = nullptr;
    }
    heap_free(record);
}
