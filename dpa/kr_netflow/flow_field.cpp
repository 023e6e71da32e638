// The flow field catalogue: records built from the constant table, their
// names, and the derivation registry.
#include "flow_field.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "flow_field_ops.h"
#include "krheap.h"
#include "krlog.h"

uint32_t kr_debug_print_krflowfield = KR_DEBUG_DEFAULT;

flow_field_info *flow_field_info_list[FLOW_FIELD_MAX + 1];
flow_field_group_info_st *flow_field_group_info_list[FLOW_FIELD_GROUP_MAX + 1];

namespace {

// The derivation registry; null until the first derivation is added.
kr_list_t *flow_field_convert_list = nullptr;

// A name being built, cut at FLOW_FIELD_NAME_MAX characters.
struct name_buf {
    char *out;
    size_t len = 0;
    explicit name_buf(char *o) : out(o) { out[0] = '\0'; }
    void add(const char *s, size_t n)
    {
        const size_t room = FLOW_FIELD_NAME_MAX - len;
        if (n > room) n = room;
        memcpy(out + len, s, n);
        len += n;
        out[len] = '\0';
    }
    void add(const char *s) { add(s, strlen(s)); }
    void add(char c) { add(&c, 1); }
};

// The pieces of 'token' between the separators in 'seps', with the
// separator that ended each (0 after the last).
template <class Fn>
void for_each_piece(const char *token, const char *seps, Fn fn)
{
    const char *p = token;
    for (;;) {
        const size_t n = strcspn(p, seps);
        char piece[FLOW_FIELD_NAME_MAX + 1];
        const size_t k = n < FLOW_FIELD_NAME_MAX ? n : FLOW_FIELD_NAME_MAX;
        for (size_t i = 0; i < k; i++) piece[i] = (char)tolower((unsigned char)p[i]);
        piece[k] = '\0';
        fn(piece, p[n]);
        if (p[n] == '\0') return;
        p += n + 1;
    }
}

// The expansion of a lower-cased piece, or the piece itself.
const char *flow_field_resolve_abbrev(const char *piece)
{
    for (const flow_field_abbrev_t &a : flow_field_abbrevs)
        if (strcmp(a.abbrev, piece) == 0) return a.expansion;
    return piece;
}

// Lower case with blanks for "_"; the group is left out for MISC and CNT.
void field_to_short_name(char *out, const char *group, const char *token)
{
    name_buf b(out);
    auto add_lowered = [&b](const char *s) {
        for (; *s != '\0'; s++) b.add(*s == '_' ? ' ' : (char)tolower((unsigned char)*s));
    };
    if (strcmp(group, "MISC") != 0 && strcmp(group, "CNT") != 0) {
        add_lowered(group);
        b.add(' ');
    }
    add_lowered(token);
}

// Expanded pieces with each word capitalised; the group is left out for MISC
// only. An expansion keeps its own case but for its first letter.
void field_to_long_name(char *out, const char *group, const char *token)
{
    name_buf b(out);
    auto add_expanded = [&b](const char *t) {
        bool first = true;
        for_each_piece(t, "_", [&](const char *piece, char) {
            if (!first) b.add(' ');
            first = false;
            b.add(flow_field_resolve_abbrev(piece));
        });
    };
    if (strcmp(group, "MISC") != 0) {
        add_expanded(group);
        b.add(' ');
    }
    add_expanded(token);
    bool word_start = true;
    for (char *c = out; *c != '\0'; c++) {
        if (*c == '-' || *c == '_' || *c == ' ') {
            *c = ' ';
            word_start = true;
        } else if (word_start) {
            *c = (char)toupper((unsigned char)*c);
            word_start = false;
        }
    }
}

// Lower-cased expansions without their blanks; "_" between pieces becomes
// "-", a blank stays.
void field_to_cli_name(char *out, const char *token)
{
    name_buf b(out);
    for_each_piece(token, "_ ", [&b](const char *piece, char sep) {
        for (const char *e = flow_field_resolve_abbrev(piece); *e != '\0'; e++)
            if (*e != ' ') b.add((char)tolower((unsigned char)*e));
        if (sep == '_') b.add('-');
        if (sep == ' ') b.add(' ');
    });
}

void flow_field_register_group(const flow_field_group_row_t &row)
{
    auto *g = static_cast<flow_field_group_info_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_field_group_info_st)));
    if (g == nullptr) return;
    memset(g, 0, sizeof *g);
    g->id = row.id;
    field_to_cli_name(g->cli_name, row.token);
    g->desc = row.desc;
    if (g->id >= 1 && g->id <= FLOW_FIELD_GROUP_MAX && flow_field_group_info_list[g->id] == nullptr)
        flow_field_group_info_list[g->id] = g;
    else
        kr_heap_free(kr_agent_heap, g);
}

void flow_field_register(const flow_field_row_t &row)
{
    const flow_field_group_row_t *group = flow_field_group_row(row.group);
    if (group == nullptr) return;
    auto *f = static_cast<flow_field_info *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_field_info)));
    if (f == nullptr) return;
    memset(f, 0, sizeof *f);
    f->group = row.group;
    f->id = row.id;
    f->cli_name = row.cli_name;
    field_to_short_name(f->short_name, group->token, row.token);
    field_to_long_name(f->long_name, group->token, row.token);
    f->desc = row.desc;
    f->key = row.key;
    f->non_key = row.non_key;
    f->type = row.type;
    f->size = row.size;
    f->param = row.param;
    if (f->id >= 1 && f->id <= FLOW_FIELD_MAX && flow_field_info_list[f->id] == nullptr)
        flow_field_info_list[f->id] = f;
    else
        kr_heap_free(kr_agent_heap, f);
}

const flow_field_info *info(uint32_t id)
{
    return (id >= 1 && id <= FLOW_FIELD_MAX) ? flow_field_info_list[id] : nullptr;
}

const flow_field_group_info_st *group_info(uint32_t group)
{
    return (group >= 1 && group <= FLOW_FIELD_GROUP_MAX) ? flow_field_group_info_list[group] : nullptr;
}

const char *display_type_name(uint32_t type)
{
    switch (type) {
    case FLOW_FIELD_TYPE_COUNTER:
    case FLOW_FIELD_TYPE_UINT:
    case FLOW_FIELD_TYPE_UINT_MIN:
    case FLOW_FIELD_TYPE_UINT_MAX:
    case FLOW_FIELD_TYPE_TIME_EARLIEST:
    case FLOW_FIELD_TYPE_TIME_LATEST: return "Decimal";
    case FLOW_FIELD_TYPE_UINT_X8: return "Decimal, 8 octet units";
    case FLOW_FIELD_TYPE_HEX:
    case FLOW_FIELD_TYPE_CHUNK:
    case FLOW_FIELD_TYPE_BITMASK: return "Hexadecimal";
    case FLOW_FIELD_TYPE_MAC: return "MAC Address";
    case FLOW_FIELD_TYPE_IP_MASK: return "IP Mask";
    case FLOW_FIELD_TYPE_IPV4_ADDR: return "IPv4 Address";
    case FLOW_FIELD_TYPE_IPV6_ADDR: return "IPv6 Address";
    case FLOW_FIELD_TYPE_FWD_STATUS: return "Forwarding Status";
    case FLOW_FIELD_TYPE_INTERFACE: return "Interface";
    case FLOW_FIELD_TYPE_DIRECTION: return "Direction";
    default: return "Invalid Type";
    }
}

void show(uint32_t id, bool internal)
{
    const flow_field_info *f = info(id);
    if (f == nullptr) return;
    printf("flow_field_info for field \"%s\" :-\n    long name                - %s\n    short name               - %s\n"
           "    size                     - %d\n    alignment                - %d\n",
           f->cli_name, f->long_name, f->short_name, (int)f->size, (int)flow_field_get_alignment(id, 0));
    if (internal) printf("    display type             - %s\n", display_type_name(f->type));
}

}  // namespace

// ---- Life -------------------------------------------------------------------

void flow_field_init(void)
{
    for (const flow_field_group_row_t &g : flow_field_group_rows) flow_field_register_group(g);
    for (const flow_field_row_t &f : flow_field_rows) flow_field_register(f);
    flow_field_add_convert(FLOW_FIELD_IPV4_TOS, FLOW_FIELD_IPV4_DSCP, flow_field_tos_to_dscp);
    flow_field_add_convert(FLOW_FIELD_IPV4_TOS, FLOW_FIELD_IPV4_PREC, flow_field_tos_to_prec);
    flow_field_add_convert(FLOW_FIELD_IPV6_TRAFFIC_CLASS, FLOW_FIELD_IPV6_DSCP, flow_field_tos_to_dscp);
    flow_field_add_convert(FLOW_FIELD_IPV6_TRAFFIC_CLASS, FLOW_FIELD_IPV6_PREC, flow_field_tos_to_prec);
    flow_field_add_convert(FLOW_FIELD_IP_TOS, FLOW_FIELD_IP_DSCP, flow_field_tos_to_dscp);
    flow_field_add_convert(FLOW_FIELD_IP_TOS, FLOW_FIELD_IP_PREC, flow_field_tos_to_prec);
}

void flow_field_exit(void)
{
    for (flow_field_group_info_st *&g : flow_field_group_info_list) {
        if (g != nullptr) kr_heap_free(kr_agent_heap, g);
        g = nullptr;
    }
    for (flow_field_info *&f : flow_field_info_list) {
        if (f != nullptr) kr_heap_free(kr_agent_heap, f);
        f = nullptr;
    }
    if (flow_field_convert_list != nullptr) {
        while (void *e = flow_field_convert_list->actions->dequeue(flow_field_convert_list))
            kr_heap_free(kr_agent_heap, e);
        kr_list_destroy(flow_field_convert_list);
        flow_field_convert_list = nullptr;
    }
}

// ---- Accessors ----------------------------------------------------------------

uint32_t flow_field_get_group(uint32_t id) { return info(id) ? info(id)->group : 0; }
uint32_t flow_field_get_size(uint32_t id) { return info(id) ? info(id)->size : 0; }
uint32_t flow_field_get_param(uint32_t id) { return info(id) ? info(id)->param : 0; }
uint32_t flow_field_get_type(uint32_t id) { return info(id) ? info(id)->type : 0; }
uint32_t flow_field_is_key(uint32_t id) { return info(id) ? info(id)->key : 0; }
uint32_t flow_field_is_non_key(uint32_t id) { return info(id) ? info(id)->non_key : 0; }
const char *flow_field_get_cli_name(uint32_t id) { return info(id) ? info(id)->cli_name : ""; }
const char *flow_field_get_long_name(uint32_t id) { return info(id) ? info(id)->long_name : ""; }
const char *flow_field_get_short_name(uint32_t id) { return info(id) ? info(id)->short_name : ""; }
const char *flow_field_get_desc(uint32_t id) { return info(id) ? info(id)->desc : ""; }

const char *flow_field_group_get_cli_name(uint32_t group) { return group_info(group) ? group_info(group)->cli_name : ""; }
const char *flow_field_group_get_desc(uint32_t group) { return group_info(group) ? group_info(group)->desc : ""; }

const char *flow_field_param_to_string(uint32_t kind)
{
    switch (kind) {
    case FLOW_FIELD_PARAM_SIZE_LONG: return "Size Long";
    case FLOW_FIELD_PARAM_FIELD_SIZE: return "Field Size";
    case FLOW_FIELD_PARAM_PAKSECT_SIZE: return "Packet Section Size";
    case FLOW_FIELD_PARAM_MIN_MASK_IPV4: return "Minimum Mask (IPv4)";
    case FLOW_FIELD_PARAM_MIN_MASK_IPV6: return "Minimum Mask (IPv6)";
    case FLOW_FIELD_PARAM_TCP_FLAGS: return "TCP Flags";
    default: return "None";
    }
}

// ---- Derivations --------------------------------------------------------------

flow_field_convert_st *flow_field_get_first_convert(void)
{
    if (flow_field_convert_list == nullptr || flow_field_convert_list->head == nullptr) return nullptr;
    return static_cast<flow_field_convert_st *>(flow_field_convert_list->head->data);
}

flow_field_convert_st *flow_field_get_next_convert(flow_field_convert_st *entry)
{
    if (entry == nullptr || entry->element.next == nullptr) return nullptr;
    return static_cast<flow_field_convert_st *>(entry->element.next->data);
}

uint32_t flow_field_convert_get_src_field(const flow_field_convert_st *entry) { return entry ? entry->src_field : 0; }
uint32_t flow_field_convert_get_dst_field(const flow_field_convert_st *entry) { return entry ? entry->dst_field : 0; }
flow_field_convert_func_t flow_field_convert_get_function(const flow_field_convert_st *entry)
{
    return entry ? entry->function : nullptr;
}

flow_status flow_field_add_convert(uint32_t src, uint32_t dst, flow_field_convert_func_t function)
{
    if (src < 1 || src > FLOW_FIELD_MAX || dst < 1 || dst > FLOW_FIELD_MAX) return FLOW_STATUS_INVALID_ARGS;
    for (flow_field_convert_st *e = flow_field_get_first_convert(); e != nullptr; e = flow_field_get_next_convert(e))
        if (e->src_field == src && e->dst_field == dst) return FLOW_STATUS_ALREADY_EXISTS;
    auto *entry = static_cast<flow_field_convert_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_field_convert_st)));
    if (entry == nullptr) return FLOW_STATUS_MEM_ALLOC_FAILURE;
    memset(entry, 0, sizeof *entry);
    entry->src_field = src;
    entry->dst_field = dst;
    entry->function = function;
    if (flow_field_convert_list == nullptr) {
        flow_field_convert_list = kr_list_create(nullptr, 0, "Flow Field Convert List", 0);
        if (flow_field_convert_list == nullptr) {
            kr_heap_free(kr_agent_heap, entry);
            return FLOW_STATUS_FAILURE;
        }
    }
    if (flow_field_convert_list->actions->enqueue(flow_field_convert_list, &entry->element, entry) == 0) {
        kr_heap_free(kr_agent_heap, entry);
        return FLOW_STATUS_MEM_ALLOC_FAILURE;
    }
    return FLOW_STATUS_SUCCESS;
}

void flow_field_tos_to_dscp(const uint8_t *src, uint8_t *dst) { *dst = (uint8_t)(*src >> 2); }
void flow_field_tos_to_prec(const uint8_t *src, uint8_t *dst) { *dst = (uint8_t)(*src >> 5); }

// ---- Show ---------------------------------------------------------------------

void flow_field_show(uint32_t id) { show(id, false); }
void flow_field_show_internal(uint32_t id) { show(id, true); }
