// NetFlow version 9 and the export packet builder (flow_common.h).
#include "flow_common.h"

#include <cstdio>
#include <cstring>

#include "flow_checks.h"
#include "flow_convert.h"
#include "flow_def_alternate.h"
#include "flow_field.h"
#include "flow_neighbours.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kr_upacket.h"
#include "krdebug.h"
#include "krheap.h"
#include "krlog.h"
#include "krnf_mon.h"
#include "tlv_utils.h"   // kr_debug_print_misc

#define EXP_ERR(...) KR_LOG(kr_debug_print_misc, KR_LVL_LOG, __VA_ARGS__)
#define EXP_DETAIL(...) KR_LOG(kr_debug_print_misc, KR_LVL_DEBUG, __VA_ARGS__)

// Indexed by field id, giving the type number used in the exported template. 0 means the field
// cannot be exported. flow_exp_v9_init fills the table, so until then every field counts as
// unsupported.
uint32_t flow_common_types[FLOW_COMMON_FIELDS];
// One group shared by all layouts: built by flow_exp_v9_init, added to each layout's definition
// template, and deleted by flow_exp_v9_exit.
flow_def_alternate_group_st *flow_exp_common_alts_group = nullptr;

namespace {

// The one field that goes out with a variable length. build_template announces it as
// FLOW_COMMON_VARLEN, and flow_common_send_data cuts off its unused tail.
constexpr uint32_t kVarNameField = 130;
constexpr uint32_t kRoom = (FLOW_COMMON_PAK_SIZE - FLOW_COMMON_HEADER) & ~3u;

// One row of the map from a field id to its export type.
struct type_entry {
    uint16_t field, type;
};
// Ids absent from these rows keep type 0 and are refused by build_template. Each id must be below
// FLOW_COMMON_FIELDS, because flow_exp_v9_init uses it as an index without a check. A type may
// appear in several rows; 130 and 137 both export as 82.
constexpr type_entry kTypes[] = {
    {4, 242},   {5, 256},   {8, 240},   {9, 241},   {13, 245},  {14, 244},  {15, 246},  {16, 247},  {17, 248},
    {24, 60},   {25, 5},    {26, 195},  {27, 196},  {28, 4},    {29, 192},  {30, 52},   {31, 53},   {32, 189},
    {33, 204},  {34, 224},  {35, 25},   {36, 26},   {37, 197},  {38, 88},   {39, 54},   {40, 313},  {41, 314},
    {42, 16},   {43, 17},   {44, 129},  {45, 128},  {46, 92},   {47, 93},   {48, 89},   {49, 206},  {50, 15},
    {51, 18},   {52, 62},   {53, 63},   {55, 207},  {64, 190},  {74, 8},    {75, 44},   {76, 9},    {77, 12},
    {78, 45},   {79, 13},   {80, 208},  {87, 31},   {88, 193},  {98, 191},  {99, 64},   {100, 27},  {101, 170},
    {102, 29},  {103, 28},  {104, 169}, {105, 30},  {111, 7},   {112, 11},  {113, 176}, {114, 177}, {115, 178},
    {116, 179}, {117, 33},  {118, 182}, {119, 183}, {120, 184}, {121, 185}, {122, 188}, {123, 186}, {124, 187},
    {125, 6},   {127, 180}, {128, 181}, {129, 205}, {130, 82},  {135, 10},  {136, 14},  {137, 82},  {138, 83},  {139, 61},
    {140, 144}, {141, 48},  {143, 49},  {144, 50},  {145, 84},  {146, 51},  {149, 34000}, {150, 34001}, {151, 1},
    {152, 2},   {153, 3},   {154, 4},   {155, 5},   {156, 3},   {157, 1},   {158, 1},   {159, 2},   {160, 2},
    {165, 198}, {166, 85},  {167, 86},  {170, 199}, {171, 40},  {172, 41},  {173, 42},  {174, 22},  {175, 21},
};
// The variable-length interface name shares its type with the fixed one.
static_assert(sizeof kTypes / sizeof kTypes[0] == 109);

// Pairs of a source field and the field that can be exported in its place, so a record holding 133
// can go out with 135. The pair of zeros ends the list. Where the value has to change on the way,
// a check function in kChecks supplies the conversion.
constexpr uint32_t flow_exp_common_alts_list[][2] = {
    {133, 135}, {134, 136}, {142, 143}, {65, 35}, {66, 36}, {67, 39}, {110, 39}, {0, 0},
};

// ---- Conversions of the exporter's alternates ----------------------------------------------

flow_status offsets(flow_def_st *src, uint32_t src_field, flow_def_st *dst, uint32_t dst_field, uint32_t *so,
                    uint32_t *dof)
{
    // Both fields must be present. If either is missing, its status goes back to the caller before
    // an action has been created, so nothing needs to be undone.
    const flow_status st = flow_def_get_field_offset(src, src_field, so);
    return st != FLOW_STATUS_SUCCESS ? st : flow_def_get_field_offset(dst, dst_field, dof);
}

// Takes charge of the action. 'st' is the result of setting it up; if that or the add failed, the
// action is deleted here, otherwise the list holds it. Callers must not use the action afterwards.
flow_status append(flow_convert_action_list_st *list, flow_convert_action_st *a, flow_status st)
{
    if (st == FLOW_STATUS_SUCCESS) st = flow_convert_action_list_add_action(list, a);
    if (st != FLOW_STATUS_SUCCESS) flow_convert_action_delete(&a);
    return st;
}

flow_status func_action(flow_convert_action_list_st *list, flow_convert_simple_func_t fn, uint32_t so, uint32_t dof)
{
    flow_convert_action_st *a = nullptr;
    const flow_status st = flow_convert_action_create(&a);
    if (st != FLOW_STATUS_SUCCESS) return st;
    // The action is filled in first, as an argument, and append then receives the outcome. A
    // failed set-up therefore still reaches the delete in append.
    return append(list, a, flow_convert_action_set_simple_func(a, fn, so, dof));
}

flow_status copy_action(flow_convert_action_list_st *list, uint32_t so, uint32_t dof, uint32_t size)
{
    flow_convert_action_st *a = nullptr;
    const flow_status st = flow_convert_action_create(&a);
    if (st != FLOW_STATUS_SUCCESS) return st;
    return append(list, a, flow_convert_action_set_copy(a, so, dof, size));
}

// 'field' is the destination: 135 is read from 133 and 136 from 134. Like the other check
// functions, it answers NOT_FOUND for fields it does not serve, then finds both offsets and
// appends one action.
flow_status if_index_to_snmp_index_convert(uint32_t field, flow_convert_action_list_st *list, flow_def_st *src,
                                           flow_def_st *dst)
{
    if (field != 135 && field != 136) return FLOW_STATUS_NOT_FOUND;
    uint32_t so = 0, dof = 0;
    const flow_status st = offsets(src, field == 135 ? 133 : 134, dst, field, &so, &dof);
    return st != FLOW_STATUS_SUCCESS ? st : func_action(list, flow_common_if_index_to_snmp_index, so, dof);
}

flow_status copy_short_to_short_check(uint32_t field, flow_convert_action_list_st *list, flow_def_st *src,
                                      flow_def_st *dst)
{
    if (field != 35 && field != 36) return FLOW_STATUS_NOT_FOUND;
    // Field 35 is taken from 59 if the source record has it, else from 65; field 36 from 60, else
    // from 66. If the fallback is missing too, the offset lookup fails and no action is added.
    const uint32_t preferred = field == 35 ? 59 : 60, fallback = field == 35 ? 65 : 66;
    const uint32_t from = flow_def_get_field(src, preferred) != nullptr ? preferred : fallback;
    uint32_t so = 0, dof = 0;
    const flow_status st = offsets(src, from, dst, field, &so, &dof);
    return st != FLOW_STATUS_SUCCESS ? st : copy_action(list, so, dof, 2);
}

// Serves field 39 from a source that holds 67, a two-byte value which has to be widened to four
// bytes.
flow_status copy_short_to_long_check(uint32_t field, flow_convert_action_list_st *list, flow_def_st *src,
                                     flow_def_st *dst)
{
    if (field != 39) return FLOW_STATUS_NOT_FOUND;
    uint32_t so = 0, dof = 0;
    const flow_status st = offsets(src, 67, dst, field, &so, &dof);
    return st != FLOW_STATUS_SUCCESS ? st : func_action(list, flow_common_copy_short_to_long, so, dof);
}

// The second way to fill field 39, from 110. That value already has four bytes, so a plain copy is
// enough.
flow_status copy_long_to_long_check(uint32_t field, flow_convert_action_list_st *list, flow_def_st *src,
                                    flow_def_st *dst)
{
    if (field != 39) return FLOW_STATUS_NOT_FOUND;
    uint32_t so = 0, dof = 0;
    const flow_status st = offsets(src, 110, dst, field, &so, &dof);
    return st != FLOW_STATUS_SUCCESS ? st : copy_action(list, so, dof, 4);
}

// Ties a destination field to the function that can add a conversion for it.
struct v9_check {
    uint32_t field;
    flow_convert_check_func_t check;
};
// Field 39 stands here twice, once for each source it can come from. flow_exp_v9_init registers
// these pairs and flow_exp_v9_exit takes the same pairs back, so both must walk the same table.
constexpr v9_check kChecks[] = {
    {135, if_index_to_snmp_index_convert}, {136, if_index_to_snmp_index_convert},
    {35, copy_short_to_short_check},       {36, copy_short_to_short_check},
    {39, copy_short_to_long_check},        {39, copy_long_to_long_check},
};

void create_alternates(void)
{
    // A group that exists already is kept, so a repeated init does not build a second one over it.
    if (flow_exp_common_alts_group != nullptr) return;
    if (flow_def_alternate_group_create(&flow_exp_common_alts_group, "Flow exporter") != FLOW_STATUS_SUCCESS) return;
    for (const auto &pair : flow_exp_common_alts_list) {
        if (pair[0] == 0) break;
        flow_def_alternate_st *alt = nullptr;
        if (flow_def_alternate_create(&alt) != FLOW_STATUS_SUCCESS) return;
        if (flow_def_alternate_add_src_field(alt, pair[0]) != FLOW_STATUS_SUCCESS ||
            (pair[1] != 0 && flow_def_alternate_add_dest_field(alt, pair[1]) != FLOW_STATUS_SUCCESS) ||
            flow_def_alternate_group_add(flow_exp_common_alts_group, alt) != FLOW_STATUS_SUCCESS) {
            // An alternate that did not get into the group is still owned here and has to be
            // deleted. After a successful add it is left to the group.
            flow_def_alternate_delete(&alt);
            return;
        }
    }
}

// ---- Packet builder ------------------------------------------------------------------------

flow_common_layout_st *as_layout(void *l) { return static_cast<flow_common_layout_st *>(l); }
const char *exp_name(const flow_common_layout_st *l) { return flow_exp_get_name(l->exporter); }
uint16_t template_id(const flow_common_layout_st *l) { return (uint16_t)l->config.template_id; }

// Adds to a big-endian counter in place. The sum is cut to 16 bits.
void add_be16(uint8_t *p, uint32_t n) { kr_put_be16(p, (uint16_t)(kr_get_be16(p) + n)); }

// Discards the open packet without sending it. It can be called with no packet open, in which case
// it just resets the members.
void drop_pak(flow_common_layout_st *l)
{
    if (l->pak != nullptr) {
        kr_platform_free_packet(l->pak->pkt);
        // Cleared so that the upacket no longer points to the freed buffer when it is freed
        // itself.
        l->pak->pkt = nullptr;
        kr_free_upacket(l->pak);
    }
    l->pak = nullptr;
    // These all point into the buffer just freed, so they are cleared along with it. A null pak is
    // how the other functions tell that no packet is open.
    l->header = l->flowset = l->write = nullptr;
    l->room = 0;
    l->records_in_pak = 0;
}

// Declared early because the calls form a ring: new_pak may call send_template, which calls
// check_record_pak, which may call new_pak. resend_suppressed breaks the ring.
flow_status send_template(flow_common_layout_st *l);

// Opens an empty packet with its header begun and the room set, puts the template in if a resend
// is due, and starts the timer that bounds how long the packet waits. The previous packet must be
// sent or dropped first, since l->pak is overwritten.
flow_status new_pak(flow_common_layout_st *l, uint32_t size)
{
    kr_upacket_t *pak = kr_alloc_upacket();
    if (pak == nullptr) {
        EXP_ERR("DPANF_INTERNAL_ERR Failed to get new packet\n");
        return FLOW_STATUS_MEM_ALLOC_FAILURE;
    }
    // The headroom lies in front of the header and comes on top of 'size', so it takes nothing
    // from the room for records.
    const uint32_t total = size + l->config.headroom;
    uint8_t *buf = kr_platform_alloc_packet(total);
    if (buf == nullptr) {
        EXP_ERR("DPANF_INTERNAL_ERR Failed to get new platform packet\n");
        kr_free_upacket(pak);
        return FLOW_STATUS_MEM_ALLOC_FAILURE;
    }
    pak->pkt = buf;
    pak->pkt_size = total;
    pak->data_start = buf + l->config.headroom;
    l->pak = pak;
    l->header = pak->data_start;
    l->flowset = nullptr;
    l->write = l->header + FLOW_COMMON_HEADER;
    // Rounded down to a multiple of 4: 1001 bytes left after the header would give a room of 1000.
    l->room = (size - FLOW_COMMON_HEADER) & ~3u;
    l->records_in_pak = 0;
    // Tested after the packet is in the layout, so that drop_pak can free both the buffer and the
    // upacket.
    if (l->exporter->protocol == nullptr || l->exporter->protocol->version != 9) {
        EXP_ERR("DPANF_INTERNAL_ERR Failed to add pak header");
        drop_pak(l);
        return FLOW_STATUS_FAILURE;
    }
    // The zeroing matters because the 16-bit counters at 9, 11 and 17 are only added to while the
    // packet fills. send_pak writes bytes 0 to 7 and 13 to 16 just before the packet leaves.
    memset(l->header, 0, FLOW_COMMON_HEADER);
    l->header[8] = 9;
    l->template_in_pak = 0;
    // The template goes in when the number of packets sent is a multiple of the interval. With an
    // interval of 8 that is at 0, 8 and 16 packets. While send_template itself is asking for a
    // packet, the flag holds this back; otherwise the template would be written twice.
    if (l->resend_suppressed == 0 && l->packets % l->resend_interval == 0) {
        EXP_DETAIL("Resending template (ID: %d, Exporter: %s) after %llu paks\n", (int)template_id(l), exp_name(l),
                   (unsigned long long)l->packets);
        // send_template starts this timer afresh, so the running one is stopped first.
        flow_exp_timer_stop(l->template_timer);
        // A failed resend is logged and does not stop the export; the packet can still carry
        // records.
        if (send_template(l) != FLOW_STATUS_SUCCESS)
            EXP_ERR("DPANF_INTERNAL_ERR Failed to resend template (ID: %d, Exporter: %s)\n", (int)template_id(l),
                    exp_name(l));
    }
    const flow_status st = flow_exp_timer_start(l->pak_timer);
    if (st != FLOW_STATUS_SUCCESS)
        EXP_ERR("DPANF_INTERNAL_ERR Failed to start pak send timer (ID: %d, Exporter: %s)\n", (int)template_id(l),
                exp_name(l));
    return st;
}

flow_status send_pak(flow_common_layout_st *l)
{
    // Having no packet open counts as success, so callers may flush without asking first.
    if (l->pak == nullptr) return FLOW_STATUS_SUCCESS;
    const uint64_t recs = l->records_in_pak;
    // Measured from the start of the buffer, so the length includes the headroom.
    l->pak->length = (uint32_t)(l->write - l->pak->pkt);
    kr_put_le32(l->header + 4, l->monitor != nullptr ? (l->monitor->spare & 0xFFu) : 0);
    kr_put_be32(l->header, l->monitor != nullptr ? l->monitor->global_id : 0);
    uint32_t source = 0;
    // A card number that cannot be read is exported as 0.
    if (kr_nf_get_card_number(&source) != 0) source = 0;
    kr_put_be32(l->header + 13, source);
    // The layout lets go of the packet before the transport gets it. Even when the send fails, no
    // pointer into the old packet remains, and the next record opens a new one.
    kr_upacket_t *pak = l->pak;
    l->pak = nullptr;
    l->header = l->flowset = l->write = nullptr;
    l->room = 0;
    l->records_in_pak = 0;
    // Records and bytes are added before the send and packets only after it succeeds. Bytes are
    // counted at the full record size, so 10 records of 60 bytes add 600 even if a variable-length
    // field was shortened in them.
    l->records += recs;
    l->bytes += l->record_size * recs;
    const flow_status st = flow_exp_transport_send_pak(pak, l->exporter);
    if (st != FLOW_STATUS_SUCCESS) {
        EXP_ERR("DPANF_INTERNAL_ERR Failed to send pak\n");
        return st;
    }
    // This count also decides in new_pak when the template is due again, so a failed send does not
    // move that forward.
    l->packets++;
    return FLOW_STATUS_SUCCESS;
}

// On success a packet is open and at least 'need' bytes are free at l->write. The packet may not
// be the one that was open before, so callers must read write, room and flowset after this call,
// not before it.
flow_status check_record_pak(flow_common_layout_st *l, uint32_t need)
{
    if (l->pak == nullptr) {
        const flow_status st = new_pak(l, FLOW_COMMON_PAK_SIZE);
        if (st != FLOW_STATUS_SUCCESS) {
            EXP_ERR("DPANF_INTERNAL_ERR Error allocating new packet from check record: %d\n", (int)st);
            return st;
        }
    }
    if (need <= l->room) return FLOW_STATUS_SUCCESS;
    // Each round sends the open packet and starts another. A new packet may begin with a template
    // and so have less room than an empty one, which is why a single try may not do. The limit
    // keeps a request that fits no packet from looping forever.
    for (uint32_t round = 1; round <= FLOW_COMMON_ROOM_ROUNDS; round++) {
        // Stopped before the send so that the old packet's timeout does not strike the next one;
        // new_pak starts the timer again.
        flow_exp_timer_stop(l->pak_timer);
        flow_status st = send_pak(l);
        if (st != FLOW_STATUS_SUCCESS) return st;
        if ((st = new_pak(l, FLOW_COMMON_PAK_SIZE)) != FLOW_STATUS_SUCCESS) return st;
        if (round < FLOW_COMMON_ROOM_ROUNDS && need <= l->room) return FLOW_STATUS_SUCCESS;
    }
    EXP_ERR("DPANF_INTERNAL_ERR Failed to make room for record in packet (Size wanted: %d, Exporter: %s)\n",
            (int)need, exp_name(l));
    return FLOW_STATUS_FAILURE;
}

// Writes the ready-made template into the open packet, or into a new one if it does not fit, and
// restarts the resend timer. The template travels with the packet; nothing is sent here unless
// room has to be made.
flow_status send_template(flow_common_layout_st *l)
{
    // A timer that does not start is only logged, as resending by packet count still works without
    // it.
    if (flow_exp_timer_start(l->template_timer) != FLOW_STATUS_SUCCESS)
        EXP_ERR("DPANF_INTERNAL_ERR Failed to start resend timer for template (ID: %d, Exporter: %s)\n",
                (int)template_id(l), exp_name(l));
    l->template_in_pak = 1;
    // Making room may open a packet, and new_pak would then add the template by itself. The flag
    // is lowered straight after the call, before its status is looked at, so that a failure does
    // not block later resends.
    l->resend_suppressed = 1;
    const flow_status st = check_record_pak(l, l->template_length);
    l->resend_suppressed = 0;
    if (st != FLOW_STATUS_SUCCESS) {
        EXP_ERR("DPANF_INTERNAL_ERR Check record pak failed: %d\n", (int)st);
        return st;
    }
    EXP_DETAIL("Exporting template (ID: %d, Exporter: %s)\n", (int)template_id(l), exp_name(l));
    memcpy(l->write, l->template_image, l->template_length);
    l->template_in_pak = 1;   // making room may have started a packet
    // The template now lies behind any data flowset in this packet, so that flowset cannot grow
    // further. Clearing the pointer makes the next record open a new one.
    l->flowset = nullptr;
    l->write += l->template_length;
    l->room -= l->template_length;
    // The byte count at 9 and the template count at 17 have to follow what was just written.
    add_be16(l->header + 9, l->template_length);
    add_be16(l->header + 17, 1);
    // Resends grow rarer as the export runs. Starting at 1 and driven by packets alone, templates
    // go out at 0, 1, 2, 4 and 8 packets, with the interval doubling until it reaches the maximum.
    // The first template leaves it at 1, because no packet has been sent yet.
    if (l->resend_interval < FLOW_COMMON_MAX_RESEND_INTERVAL && l->packets > 0) l->resend_interval *= 2;
    return FLOW_STATUS_SUCCESS;
}

// Builds the complete template flowset once, so that each send is a plain copy. It has 8 bytes of
// head followed by 4 bytes per field, in the order the fields have in the exported record.
flow_status build_template(flow_common_layout_st *l)
{
    uint32_t keys = 0, non_keys = 0;
    flow_def_get_num_of_key_fields(l->export_def, &keys);
    flow_def_get_num_of_non_key_fields(l->export_def, &non_keys);
    const uint32_t n = keys + non_keys;
    const uint16_t length = (uint16_t)(8 + 4 * n);
    // The cast can wrap, so the full sum is tested as well: 16383 fields need 65540 bytes, which
    // would pass as 4 in 16 bits.
    if (length > FLOW_COMMON_MAX_RECORD || 8 + 4 * n > FLOW_COMMON_MAX_RECORD) return FLOW_STATUS_OVERFLOW;
    // Kept in the layout from the start, so that destroy frees it when a later step fails.
    l->template_image = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, length));
    if (l->template_image == nullptr) return FLOW_STATUS_MEM_ALLOC_FAILURE;
    uint32_t offset = 0, i = 0;
    for (; i < n; i++) {
        // Fields are found by offset instead of list order, because the receiver decodes the
        // record by the template's order. The packed format leaves no gaps, so adding a field's
        // size leads to the next one.
        const flow_def_field_st *f = flow_def_get_field_from_offset(l->export_def, offset);
        if (f == nullptr) break;
        const uint32_t type = f->field < FLOW_COMMON_FIELDS ? flow_common_types[f->field] : 0;
        if (type == 0) {
            EXP_ERR("DPANF_INVALID_ARG Flow field [%s] is not supported by NetFlow Version 9\n",
                    flow_field_get_cli_name(f->field));
            return FLOW_STATUS_FIELD_UNSUPPORTED;
        }
        // Field number i takes its type at 8 + 4i and its length at 10 + 4i, so the third field (i
        // = 2) uses bytes 16 to 19.
        kr_put_be16(l->template_image + 8 + 4 * i, (uint16_t)type);
        kr_put_be16(l->template_image + 10 + 4 * i, f->field == kVarNameField ? FLOW_COMMON_VARLEN : (uint16_t)f->size);
        if (f->size == 0) {   // a field of no size would hold the walk in place
            i++;
            break;
        }
        offset += f->size;
    }
    // Flowset id 0 marks a template in NetFlow version 9. The length that follows covers the whole
    // flowset, head included.
    kr_put_be16(l->template_image, 0);
    kr_put_be16(l->template_image + 2, length);
    kr_put_be16(l->template_image + 4, template_id(l));
    kr_put_be16(l->template_image + 6, (uint16_t)n);
    l->template_length = length;
    return FLOW_STATUS_SUCCESS;
}

// Frees a layout in whatever state it is. flow_common_create_layout calls it from each failing
// step and relies on the zeroed record to show what was not created yet. An open packet is
// dropped, not sent.
void destroy(flow_common_layout_st *l)
{
    // The timers' callbacks take the layout as argument, so the timers must be gone before the
    // memory is.
    flow_exp_timer_delete(&l->pak_timer);
    flow_exp_timer_delete(&l->template_timer);
    drop_pak(l);
    if (l->export_def != nullptr && flow_def_delete(&l->export_def) != FLOW_STATUS_SUCCESS)
        EXP_ERR("DPANF_INTERNAL_ERR Failed to delete Flow Definition (Exporter: %s)\n", exp_name(l));
    if (l->transform != nullptr && flow_transform_delete(&l->transform) != FLOW_STATUS_SUCCESS)
        EXP_ERR("DPANF_INTERNAL_ERR Failed to delete data Flow Transform (Exporter: %s)\n", exp_name(l));
    if (l->templ != nullptr && flow_def_template_delete(&l->templ) != FLOW_STATUS_SUCCESS)
        EXP_ERR("DPANF_INTERNAL_WARN Failed to delete Flow Definition Template (Exporter: %s)\n", exp_name(l));
    if (l->template_image != nullptr) kr_heap_free(kr_agent_heap, l->template_image);
    // Last, because the error messages above still read the exporter's name through the layout.
    kr_heap_free(kr_agent_heap, l);
}

}  // namespace

// ---- Conversion functions -----------------------------------------------------------------

void flow_common_if_index_to_snmp_index(const uint8_t *src, uint8_t *dst)
{
    // The source holds the index in big-endian order. If its type cannot be found, the function
    // returns without writing to 'dst'.
    uint32_t index = kr_get_be32(src);
    uint8_t type = 0;
    if (if_index_get_type(index, &type) != 0) {
        EXP_ERR("DPANF_INTERNAL_ERR %s:  if_index_get_type failed for ltl: %d\n", __func__, (int)index);
        return;
    }
    // An interface of this type is exported under its veth number, or as 0 if it has none. Other
    // types keep their index.
    if (type == IF_TYPE_LVETH) {
        uint32_t veth = 0;
        index = kr_lveth_to_veth(index, &veth) == 0 ? veth : 0;
    }
    kr_put_be32(dst, index);
}

// Widens a big-endian 16-bit value by putting two zero bytes in front: 12 34 becomes 00 00 12 34.
void flow_common_copy_short_to_long(const uint8_t *src, uint8_t *dst)
{
    dst[0] = 0;
    dst[1] = 0;
    dst[2] = src[0];
    dst[3] = src[1];
}

// ---- Protocol ------------------------------------------------------------------------------

flow_status flow_common_is_field_supported(uint32_t field)
{
    // Tells an id outside the table, which is an invalid argument, from a known field that has no
    // export type.
    if (field == 0 || field >= FLOW_COMMON_FIELDS) return FLOW_STATUS_INVALID_ARGS;
    return flow_common_types[field] != 0 ? FLOW_STATUS_SUCCESS : FLOW_STATUS_FIELD_UNSUPPORTED;
}

void flow_common_init_configuration(flow_exp_protocol_config_st *c)
{
    if (c == nullptr) return;
    // Version 9 reserves flowset ids up to 255, so 256 is the first one a data template can use.
    // The headroom, resend time, monitor and alternates are not set here and remain the caller's
    // to fill in.
    c->template_id = 256;
    c->def = nullptr;
    c->opts[0] = 0;
    c->transport = nullptr;
    c->flags = 0;
}

// The operations the exporter calls for this protocol. The entries go by position and must follow
// the member order of flow_exp_protocol_st; those left null have no function here.
flow_exp_protocol_st flow_exp_v9 = {
    {},
    "netflow-v9",
    "NetFlow Version 9",
    9,
    flow_common_init_configuration,
    nullptr,
    nullptr,
    flow_common_is_field_supported,
    flow_common_create_layout,
    flow_common_delete_layout,
    nullptr,
    flow_common_send_data,
    flow_common_show_layout,
    flow_exp_v9_show_export_ids,
    flow_common_clear_stats,
    flow_common_get_stats,
    flow_common_set_template_resend_time,
};

// Types, alternates and conversions are set up before the protocol is registered, so a layout
// created through it finds them in place.
void flow_exp_v9_init(void)
{
    memset(flow_common_types, 0, sizeof flow_common_types);
    for (const type_entry &e : kTypes) flow_common_types[e.field] = e.type;
    create_alternates();
    bool ok = true;
    // The call stands before '&& ok' so that the remaining checks are still registered after one
    // has failed.
    for (const v9_check &c : kChecks) ok = flow_convert_register(c.field, c.check) == FLOW_STATUS_SUCCESS && ok;
    if (!ok) EXP_ERR("DPANF_INTERNAL_WARN Couldn't initialise V9 support properly.\n");
    flow_exp_protocol_register(&flow_exp_v9);
    flow_exp_set_default_protocol(&flow_exp_v9);
}

void flow_exp_v9_exit(void)
{
    // Unregistered first, so the protocol is no longer on offer while the tables it depends on are
    // taken down.
    flow_exp_protocol_unregister(&flow_exp_v9);
    // The default is cleared only if it is still this protocol; another one chosen in the meantime
    // stays.
    if (flow_exp_get_default_protocol() == &flow_exp_v9) flow_exp_set_default_protocol(nullptr);
    bool ok = true;
    for (const v9_check &c : kChecks) ok = flow_convert_unregister(c.field, c.check) == FLOW_STATUS_SUCCESS && ok;
    if (!ok) EXP_ERR("DPANF_INTERNAL_WARN Couldn't exit V9 properly.\n");
    flow_convert_exit();
    if (flow_exp_common_alts_group != nullptr) flow_def_alternate_group_delete(&flow_exp_common_alts_group);
}

void flow_exp_v9_show_export_ids(void)
{
    printf("Export IDs used by fields in NetFlow-v9 export format:");
    for (uint32_t f = 1; f < FLOW_COMMON_FIELDS; f++) {
        // Fields 151 to 155 do have export types but are left out of the printed list.
        if (flow_common_types[f] == 0 || (f >= 151 && f <= 155)) continue;
        printf("  %43.43s: %-5d\n", flow_field_get_cli_name(f), (int)flow_common_types[f]);
    }
}

// ---- Layouts -------------------------------------------------------------------------------

flow_status flow_common_create_layout(flow_exp_protocol_config_st *config, flow_exp_st *exporter, void **out)
{
    if (config == nullptr || exporter == nullptr || out == nullptr) return FLOW_STATUS_INVALID_ARGS;
    auto *l = static_cast<flow_common_layout_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_common_layout_st)));
    if (l == nullptr) return FLOW_STATUS_MEM_ALLOC_FAILURE;
    // The zeroes let destroy be called after any of the steps below.
    memset(l, 0, sizeof *l);
    // The configuration is copied, so later changes to the caller's struct do not reach the
    // layout. The definition, monitor and alternates it points to are still shared.
    l->config = *config;
    l->exporter = exporter;
    l->monitor = config->monitor;
    flow_status st = flow_exp_timer_create(&l->pak_timer, flow_common_packet_send_timeout, l, FLOW_COMMON_PAK_TIMER_US);
    if (st != FLOW_STATUS_SUCCESS) {
        EXP_ERR("DPANF_INTERNAL_ERR Failed to create pak send timer (Exporter: %s Status: %d)\n", exp_name(l), (int)st);
        destroy(l);
        return st;
    }
    // From here to the transform each step runs only while 'st' is still success, so a failure
    // falls through to one common clean-up. The order matters: the template shapes the export
    // definition, and the transform needs that definition as its target.
    st = flow_def_template_create(&l->templ, nullptr);
    if (st == FLOW_STATUS_SUCCESS && flow_exp_common_alts_group != nullptr)
        st = flow_def_template_add_alts(l->templ, flow_exp_common_alts_group);
    if (st == FLOW_STATUS_SUCCESS && config->alts != nullptr) st = flow_def_template_add_propagated_alts(l->templ, config->alts);
    if (st == FLOW_STATUS_SUCCESS) st = flow_def_template_set_format_function(l->templ, flow_def_packed_formatter);
    // The definition's own master comes first; the monitor's is used if the definition has none.
    flow_def_master_st *master = flow_def_get_master(config->def);
    if (master == nullptr && config->monitor != nullptr) master = config->monitor->master;
    if (st == FLOW_STATUS_SUCCESS && (exporter->protocol == nullptr || exporter->protocol->version != 9))
        st = FLOW_STATUS_FAILURE;
    if (st == FLOW_STATUS_SUCCESS) st = flow_def_create(&l->export_def, master, l->templ);
    uint32_t size = 0;
    if (st == FLOW_STATUS_SUCCESS && (st = flow_def_get_record_size(l->export_def, &size)) == FLOW_STATUS_SUCCESS &&
        size > FLOW_COMMON_MAX_RECORD)
        st = FLOW_STATUS_OVERFLOW;
    if (st == FLOW_STATUS_SUCCESS) st = flow_transform_create(&l->transform, config->def, l->export_def);
    if (st != FLOW_STATUS_SUCCESS) {
        destroy(l);
        return st;
    }
    if ((st = build_template(l)) != FLOW_STATUS_SUCCESS) {
        EXP_ERR("DPANF_INTERNAL_ERR Failure creating template: %d\n", (int)st);
        destroy(l);
        return st;
    }
    if ((st = flow_def_get_record_size(l->export_def, &l->record_size)) != FLOW_STATUS_SUCCESS) {
        EXP_ERR("DPANF_INTERNAL_ERR Failure getting record size: %d\n", (int)st);
        destroy(l);
        return st;
    }
    // Looked up once: every record asks for it.
    l->var_name = flow_def_get_field(l->export_def, kVarNameField);
    // Has to be nonzero before packets are opened for records, since new_pak takes the packet
    // count modulo this value.
    l->resend_interval = 1;
    // Seconds become microseconds. The cast comes before the product because 4295 seconds would
    // already overflow 32 bits.
    st = flow_exp_timer_create(&l->template_timer, flow_common_template_send_timeout, l,
                               (uint64_t)l->config.resend_time * 1000000u);
    if (st != FLOW_STATUS_SUCCESS) {
        EXP_ERR("DPANF_INTERNAL_ERR Failed to create resend timer for template (ID: %d, Exporter: %s)\n",
                (int)template_id(l), exp_name(l));
        destroy(l);
        return st;
    }
    // Puts the template into the first packet now, ahead of any record that needs it for decoding.
    if ((st = send_template(l)) != FLOW_STATUS_SUCCESS) {
        destroy(l);
        return st;
    }
    *out = l;
    return FLOW_STATUS_SUCCESS;
}

// Unlike destroy alone, this sends what is still in the open packet. The timers go first so that
// no timeout runs into the final send, and the holder is cleared at the end.
flow_status flow_common_delete_layout(void **layout)
{
    if (layout == nullptr || *layout == nullptr) return FLOW_STATUS_INVALID_ARGS;
    flow_common_layout_st *l = as_layout(*layout);
    flow_exp_timer_delete(&l->pak_timer);
    flow_exp_timer_delete(&l->template_timer);
    send_pak(l);
    destroy(l);
    *layout = nullptr;
    return FLOW_STATUS_SUCCESS;
}

// Turns one cache record into an export record directly in the packet. It makes room, opens a data
// flowset if needed, transforms, shortens the variable-length field, and then moves all counters
// by the final length.
flow_status flow_common_send_data(void *layout, const uint8_t *record)
{
    if (layout == nullptr || record == nullptr) return FLOW_STATUS_INVALID_ARGS;
    flow_common_layout_st *l = as_layout(layout);
    // Comes before the flowset test, because a packet started here has no open flowset and the
    // test below must see that.
    flow_status st = check_record_pak(l, l->record_size);
    if (st != FLOW_STATUS_SUCCESS) return st;
    if (l->flowset == nullptr || kr_get_be16(l->flowset) != template_id(l)) {
        // A new flowset needs room for its head as well. If that forces another packet, l->write
        // already points into it when the head is written.
        if ((st = check_record_pak(l, l->record_size + FLOW_COMMON_FLOWSET_HEAD)) != FLOW_STATUS_SUCCESS) return st;
        l->flowset = l->write;
        kr_put_be16(l->flowset, template_id(l));
        // The flowset's length includes its own head and grows with each record below.
        kr_put_be16(l->flowset + 2, FLOW_COMMON_FLOWSET_HEAD);
        l->write += FLOW_COMMON_FLOWSET_HEAD;
        l->room -= FLOW_COMMON_FLOWSET_HEAD;
        add_be16(l->header + 9, FLOW_COMMON_FLOWSET_HEAD);
    }
    // Writes at l->write without moving it. After a failure the space is simply used again by the
    // next record.
    if ((st = flow_transform(l->transform, record, l->write)) != FLOW_STATUS_SUCCESS) {
        EXP_ERR("DPANF_INTERNAL_ERR Flow transform failed: %d\n", (int)st);
        return st;
    }
    uint32_t n = l->record_size;
    const flow_def_field_st *var = l->var_name;
    // Shortening applies only if the field lies fully inside the record, so that the move below
    // stays within the bytes just written.
    if (var != nullptr && var->size > 0 && var->offset + var->size <= n) {
        // The field starts with its own length: one byte below 255, or 255 followed by a 16-bit
        // length. A first byte of 9 means 10 bytes used, while 255 followed by 300 means 303.
        const uint8_t *p = l->write + var->offset;
        // The length the data path wrote is outside input: never past the field.
        uint32_t used = p[0] < 255 ? p[0] + 1u : (var->size >= 3 ? 3u + kr_get_be16(p + 1) : var->size);
        if (used > var->size) used = var->size;
        if (used < var->size) {
            // Pulls the fields behind the name up against its used part. In a record of 60 bytes
            // with a 32-byte name at offset 20 and 10 bytes used, the 8 bytes at 52 move to 30 and
            // n drops to 38. The two areas may overlap, hence memmove.
            memmove(l->write + var->offset + used, l->write + var->offset + var->size, n - var->offset - var->size);
            n -= var->size - used;
        }
    }
    // The packet's byte count, the flowset's length, the write position and the room all move by
    // the shortened length, so they stay in step. The room was checked for the full record and
    // cannot run below zero here.
    add_be16(l->header + 9, n);
    add_be16(l->header + 11, 1);
    add_be16(l->flowset + 2, n);
    l->write += n;
    l->room -= n;
    l->records_in_pak++;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_common_set_template_resend_time(void *layout, uint32_t seconds)
{
    if (layout == nullptr || seconds == 0) return FLOW_STATUS_INVALID_ARGS;
    flow_common_layout_st *l = as_layout(layout);
    const flow_status st = flow_exp_timer_adjust_time(l->template_timer, (uint64_t)seconds * 1000000u);
    // Stored only after the timer has accepted it, so the configuration keeps showing the time in
    // force.
    if (st == FLOW_STATUS_SUCCESS) l->config.resend_time = seconds;
    return st;
}

// 'out' must have space for three values: bytes, packets and records, in that order.
void flow_common_get_stats(void *layout, uint64_t *out)
{
    if (layout == nullptr || out == nullptr) return;
    const flow_common_layout_st *l = as_layout(layout);
    out[0] = l->bytes;
    out[1] = l->packets;
    out[2] = l->records;
}

void flow_common_clear_stats(void *layout)
{
    if (layout == nullptr) return;
    flow_common_layout_st *l = as_layout(layout);
    // The packet count also drives the template resend in new_pak, so clearing it restarts that
    // cycle, while resend_interval keeps the value it has grown to.
    l->bytes = l->packets = l->records = 0;
}

// Sends the open packet at once, even if it holds nothing but a template.
void flow_common_flush_layout(void *layout)
{
    if (layout == nullptr) return;
    flow_common_layout_st *l = as_layout(layout);
    if (l->pak == nullptr) return;
    flow_exp_timer_stop(l->pak_timer);
    send_pak(l);
}

void flow_common_packet_send_timeout(void *layout)
{
    flow_common_layout_st *l = as_layout(layout);
    // A packet that holds only a template is not sent on timeout; it stays open for records to
    // join it.
    if (l->pak == nullptr || l->records_in_pak == 0) return;
    EXP_DETAIL("Exporting packet (Exporter: %s)\n", exp_name(l));
    // This runs inside the timer's own callback, hence the special stop call instead of the one
    // the other paths use.
    flow_exp_timer_stop_from_timeout(l->pak_timer);
    send_pak(l);
}

void flow_common_template_send_timeout(void *layout)
{
    flow_common_layout_st *l = as_layout(layout);
    EXP_DETAIL("%s for exp %s\n", "flow_common_template_send_timeout", exp_name(l));
    // The open packet already carries the template, so a second copy would add nothing.
    if (l->pak != nullptr && l->template_in_pak != 0) return;
    EXP_DETAIL("Resending template (ID: %d, Exporter: %s)\n after timeout", (int)template_id(l), exp_name(l));
    flow_exp_timer_stop_from_timeout(l->template_timer);
    if (send_template(l) != FLOW_STATUS_SUCCESS)
        EXP_ERR("DPANF_INTERNAL_ERR Failed to resend template (ID: %d, Exporter: %s)\n after timeout",
                (int)template_id(l), exp_name(l));
}

void flow_common_show_layout(void *layout)
{
    if (layout == nullptr) return;
    const flow_common_layout_st *l = as_layout(layout);
    printf("  Exporter Format: %s\n", flow_exp_get_version_name(l->exporter));
    printf("  Record Size    : %d\n", (int)l->record_size);
    printf("  Template layout\n  _____________________________________________________________________________\n");
    printf("  |                 Field                   |  Type | Offset |  Size  |\n");
    printf("  -----------------------------------------------------------------------------\n");
    // Walks the record by offset, as build_template does, so the rows appear in export order. A
    // gap or a field of size 0 ends the loop, which could not advance past it.
    for (uint32_t offset = 0; offset < l->record_size;) {
        const flow_def_field_st *f = flow_def_get_field_from_offset(l->export_def, offset);
        if (f == nullptr || f->size == 0) break;
        printf("  | %40.39s| %-5d |  %-4d  |  %-4d  |\n", flow_field_get_cli_name(f->field),
               (int)(f->field < FLOW_COMMON_FIELDS ? flow_common_types[f->field] : 0), (int)f->offset, (int)f->size);
        offset += f->size;
    }
    printf("  _____________________________________________________________________________\n");
}
