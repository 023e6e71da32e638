// Writers and lengths of the serialised flow records.
#include "flow_serial.h"

#include <cstring>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "tlv_utils.h"   // kr_debug_print_misc

#define SER_ERR(...) KR_LOG(kr_debug_print_misc, KR_LVL_LOG, __VA_ARGS__)
#define SER_DBG(...) KR_LOG(kr_debug_print_misc, KR_LVL_DEBUG, __VA_ARGS__)
#define SER_SIZE_NULL(fn) KR_LOG(kr_debug_print_misc, KR_LVL_ERROR, "%s(%d) Invalid params\n", fn, __LINE__)

namespace {

constexpr uint32_t kTagAlternate = 3, kTagAltGroup = 4, kTagTemplate = 5, kTagMaster = 6, kTagBuildCmd = 8;

// The space the writer has is enough for 'len' bytes (a signed space: what a
// parent passes on after its own part may be below 0).
bool fits(uint32_t len, int32_t space) { return space >= 0 && (uint64_t)len <= (uint64_t)space; }

// Nested field lists always travel, an absent one as an empty list.
uint32_t nested_list_len(const flow_def_field_list_st *list)
{
    return list == nullptr ? KR_NF_SER_FL_HDR_SIZE : kr_nf_flow_def_field_list_serialized_len(list);
}

int write_nested_list(const char *fn, const flow_def_field_list_st *list, uint8_t *buf, int32_t space)
{
    if (list == nullptr) {
        if (!fits(KR_NF_SER_FL_HDR_SIZE, space)) return -1;
        memset(buf, 0, KR_NF_SER_FL_HDR_SIZE);
        kr_put_le32(buf + KR_NF_SER_FL_TAG, KR_NF_SER_TAG_FIELD_LIST);
        return 0;
    }
    if (kr_nf_flow_def_field_list_serialize(list, buf, space) != 0) {
        SER_ERR("DPANF_INTERNAL_ERR %s(%d) kr_nf_flow_def_field_list_serialize failed\n", fn, __LINE__);
        return -1;
    }
    return 0;
}

// An absent group travels as nothing.
int write_nested_group(const char *fn, const flow_def_alternate_group_st *group, uint8_t *buf, int32_t space)
{
    if (group == nullptr) return 0;
    if (kr_nf_flow_def_alternate_group_serialize(group, buf, space) != 0) {
        SER_ERR("DPANF_INTERNAL_ERR %s(%d) kr_nf_flow_def_alternate_group_serialize failed\n", fn, __LINE__);
        return -1;
    }
    return 0;
}

void put_list_head(uint8_t *p, const kr_list_t &l)
{
    kr_put_le32(p, l.id);
    kr_put_le16(p + 4, l.flags);
    kr_put_le32(p + 6, l.count);
    kr_put_le32(p + 10, l.max);
}

}  // namespace

// ---- Fields and field lists -------------------------------------------------------

int kr_nf_flow_def_field_serialize(const flow_def_field_st *f, uint8_t *buf, int32_t space)
{
    static const char fn[] = "kr_nf_flow_def_field_serialize";
    if (f == nullptr || buf == nullptr) {
        SER_ERR("DPANF_NULL_ARG %s(%d) Invalid params\n", fn, __LINE__);
        return -1;
    }
    if (!fits(KR_NF_SER_FIELD_SIZE, space)) {
        SER_ERR("DPANF_INVALID_ARG %s(%d) Not enough space left in buffer\n", fn, __LINE__);
        return -1;
    }
    kr_put_le32(buf + KR_NF_SER_FIELD_TAG, KR_NF_SER_TAG_FIELD);
    kr_put_le32(buf + KR_NF_SER_FIELD_ID, f->field);
    kr_put_le32(buf + KR_NF_SER_FIELD_KIND, f->type);
    kr_put_le32(buf + KR_NF_SER_FIELD_SIZE_OF, f->size);
    kr_put_le32(buf + KR_NF_SER_FIELD_OFFSET, f->offset);
    kr_put_le32(buf + KR_NF_SER_FIELD_PARAM, f->param);
    SER_DBG("%s: len to be copied in buffer %d\n", fn, (int)(KR_NF_SER_FIELD_SIZE - 4));
    return 0;
}

uint32_t kr_nf_flow_def_field_list_serialized_len(const flow_def_field_list_st *list)
{
    if (list == nullptr) {
        SER_SIZE_NULL("kr_nf_flow_def_field_list_serialized_len");
        return 0;
    }
    return KR_NF_SER_FL_HDR_SIZE + kr_nf_flow_def_field_serialized_len() * list->count;
}

int kr_nf_flow_def_field_list_serialize(const flow_def_field_list_st *list, uint8_t *buf, int32_t space)
{
    static const char fn[] = "kr_nf_flow_def_field_list_serialize";
    if (list == nullptr || buf == nullptr) {
        SER_ERR("DPANF_NULL_ARG %s(%d) Invalid params\n", fn, __LINE__);
        return -1;
    }
    const uint32_t len = kr_nf_flow_def_field_list_serialized_len(list);
    if (!fits(len, space)) {
        SER_ERR("DPANF_INVALID_ARG %s(%d) Not enough space left in buffer\n", fn, __LINE__);
        return -1;
    }
    kr_put_le32(buf + KR_NF_SER_FL_TAG, KR_NF_SER_TAG_FIELD_LIST);
    put_list_head(buf + KR_NF_SER_FL_ID, list->list);
    kr_put_le32(buf + KR_NF_SER_FL_COUNT, list->count);
    SER_DBG("%s num fields %d\n", fn, (int)list->count);
    // The count bounds the walk: the length checked covers that many fields.
    uint32_t i = 0;
    for (const flow_def_field_st *f = flow_def_field_list_walk(list, nullptr, 0); f != nullptr && i < list->count;
         f = flow_def_field_list_walk(list, f, 0), i++) {
        const uint32_t at = KR_NF_SER_FL_HDR_SIZE + KR_NF_SER_FIELD_SIZE * i;
        if (kr_nf_flow_def_field_serialize(f, buf + at, space - (int32_t)at) != 0) {
            SER_ERR("DPANF_INTERNAL_ERR %s(%d) kr_nf_flow_def_field_serialize failed\n", fn, __LINE__);
            return -1;
        }
    }
    // Fewer fields on the list than it counts: the rest would be stale bytes.
    if (i != list->count) {
        SER_ERR("DPANF_INTERNAL_ERR %s(%d) kr_nf_flow_def_field_serialize failed\n", fn, __LINE__);
        return -1;
    }
    SER_DBG("%s: serialized len %d\n", fn, (int)len);
    return 0;
}

// ---- Alternates and groups ------------------------------------------------------------

uint32_t kr_nf_flow_def_alternate_serialized_len(const flow_def_alternate_st *alt)
{
    if (alt == nullptr) {
        SER_SIZE_NULL("kr_nf_flow_def_alternate_serialized_len");
        return 0;
    }
    return 4 + nested_list_len(alt->source) + nested_list_len(alt->destination);
}

int kr_nf_flow_def_alternate_serialize(const flow_def_alternate_st *alt, uint8_t *buf, int32_t space)
{
    static const char fn[] = "kr_nf_flow_def_alternate_serialize";
    if (alt == nullptr || buf == nullptr) {
        SER_ERR("DPANF_NULL_ARG %s(%d) Invalid params\n", fn, __LINE__);
        return -1;
    }
    if (!fits(kr_nf_flow_def_alternate_serialized_len(alt), space)) {
        SER_ERR("DPANF_INVALID_ARG %s(%d) Not enough space left in buffer\n", fn, __LINE__);
        return -1;
    }
    kr_put_le32(buf, kTagAlternate);
    const uint32_t l1 = nested_list_len(alt->source);
    if (write_nested_list(fn, alt->source, buf + 4, space - 4) != 0) return -1;
    return write_nested_list(fn, alt->destination, buf + 4 + l1, space - 4 - (int32_t)l1);
}

uint32_t kr_nf_flow_def_alternate_group_serialized_len(const flow_def_alternate_group_st *group)
{
    if (group == nullptr) {
        SER_SIZE_NULL("kr_nf_flow_def_alternate_group_serialized_len");
        return 0;
    }
    uint32_t len = KR_NF_SER_ALT_GROUP_HDR;
    for (const kr_list_element_t *e = group->list.head; e != nullptr; e = e->next)
        len += kr_nf_flow_def_alternate_serialized_len(static_cast<const flow_def_alternate_st *>(e->data));
    return len;
}

int kr_nf_flow_def_alternate_group_serialize(const flow_def_alternate_group_st *group, uint8_t *buf, int32_t space)
{
    static const char fn[] = "kr_nf_flow_def_alternate_group_serialize";
    if (group == nullptr || buf == nullptr) {
        SER_ERR("DPANF_NULL_ARG %s(%d) Invalid params\n", fn, __LINE__);
        return -1;
    }
    const uint32_t len = kr_nf_flow_def_alternate_group_serialized_len(group);
    if (!fits(len, space)) {
        SER_ERR("DPANF_INVALID_ARG %s(%d) Not enough space left in buffer\n", fn, __LINE__);
        return -1;
    }
    kr_put_le32(buf, kTagAltGroup);
    kr_put_le32(buf + 4, len);
    put_list_head(buf + 8, group->list);
    uint32_t at = KR_NF_SER_ALT_GROUP_HDR;
    for (const kr_list_element_t *e = group->list.head; e != nullptr; e = e->next) {
        const auto *alt = static_cast<const flow_def_alternate_st *>(e->data);
        if (kr_nf_flow_def_alternate_serialize(alt, buf + at, space - (int32_t)at) != 0) {
            SER_ERR("DPANF_INTERNAL_ERR %s(%d) kr_nf_flow_def_alternate_serialize failed\n", fn, __LINE__);
            return -1;
        }
        at += kr_nf_flow_def_alternate_serialized_len(alt);
    }
    SER_DBG("%s(%d) total serial len %d\n", fn, __LINE__, (int)len);
    return 0;
}

// ---- Templates and masters -----------------------------------------------------------

uint32_t kr_nf_flow_def_template_serialized_len(const flow_def_template_st *t)
{
    if (t == nullptr) {
        SER_SIZE_NULL("kr_nf_flow_def_template_serialized_len");
        return 0;
    }
    return KR_NF_SER_TEMPLATE_HDR + nested_list_len(t->internal) +
           (t->propagated_alts != nullptr ? kr_nf_flow_def_alternate_group_serialized_len(t->propagated_alts) : 0) +
           (t->alts != nullptr ? kr_nf_flow_def_alternate_group_serialized_len(t->alts) : 0);
}

int kr_nf_flow_def_tempalte_serialize(const flow_def_template_st *t, uint8_t *buf, int32_t space)
{
    static const char fn[] = "kr_nf_flow_def_tempalte_serialize";
    if (t == nullptr || buf == nullptr) {
        SER_ERR("DPANF_NULL_ARG %s(%d) Invalid params\n", fn, __LINE__);
        return -1;
    }
    if (!fits(kr_nf_flow_def_template_serialized_len(t), space)) {
        SER_ERR("DPANF_INVALID_ARG %s(%d) Not enough space left in buffer\n", fn, __LINE__);
        return -1;
    }
    kr_put_le32(buf, kTagTemplate);
    memcpy(buf + 4, t->name, FLOW_DEF_NAME_SIZE);
    uint32_t at = KR_NF_SER_TEMPLATE_HDR;
    if (write_nested_list(fn, t->internal, buf + at, space - (int32_t)at) != 0) return -1;
    at += nested_list_len(t->internal);
    if (write_nested_group(fn, t->propagated_alts, buf + at, space - (int32_t)at) != 0) return -1;
    if (t->propagated_alts != nullptr) at += kr_nf_flow_def_alternate_group_serialized_len(t->propagated_alts);
    return write_nested_group(fn, t->alts, buf + at, space - (int32_t)at);
}

uint32_t kr_nf_flow_def_master_serialized_len(const flow_def_master_st *m)
{
    if (m == nullptr) {
        SER_SIZE_NULL("kr_nf_flow_def_master_serialized_len");
        return 0;
    }
    return KR_NF_SER_MASTER_HDR + nested_list_len(m->field_list);
}

int kr_nf_flow_def_master_serialize(const flow_def_master_st *m, uint8_t *buf, int32_t space)
{
    static const char fn[] = "kr_nf_flow_def_master_serialize";
    if (m == nullptr || buf == nullptr) {
        SER_ERR("DPANF_NULL_ARG %s(%d) Invalid params\n", fn, __LINE__);
        return -1;
    }
    if (!fits(kr_nf_flow_def_master_serialized_len(m), space)) {
        SER_ERR("DPANF_INVALID_ARG %s(%d) Not enough space left in buffer\n", fn, __LINE__);
        return -1;
    }
    kr_put_le32(buf, kTagMaster);
    kr_put_le32(buf + 4, m->id);
    memcpy(buf + 8, m->client_name, FLOW_DEF_NAME_SIZE);
    memcpy(buf + 49, m->name, FLOW_DEF_NAME_SIZE);
    memcpy(buf + 90, m->desc, FLOW_DEF_DESC_SIZE);
    kr_put_le32(buf + 171, m->properties);
    kr_put_le32(buf + 175, m->record_size);
    kr_put_le32(buf + 179, m->debug_config);
    kr_put_le32(buf + 183, m->debug_mask);
    return write_nested_list(fn, m->field_list, buf + KR_NF_SER_MASTER_HDR, space - (int32_t)KR_NF_SER_MASTER_HDR);
}

// ---- Flow definitions ------------------------------------------------------------------

uint32_t kr_nf_flow_def_serialized_len(const flow_def_st *def)
{
    if (def == nullptr) {
        SER_SIZE_NULL("kr_nf_flow_def_serialized_len");
        return 0;
    }
    return KR_NF_SER_FD_FIELD_LIST + nested_list_len(def->field_list);
}

int kr_nf_flow_def_serialize(const flow_def_st *def, uint8_t *buf, int32_t space)
{
    static const char fn[] = "kr_nf_flow_def_serialize";
    if (def == nullptr || buf == nullptr) {
        SER_ERR("DPANF_NULL_ARG %s(%d) Invalid params\n", fn, __LINE__);
        return -1;
    }
    const uint32_t len = kr_nf_flow_def_serialized_len(def);
    SER_DBG("%s(%d) serialize buf len %d\n", fn, __LINE__, (int)space);
    if (!fits(len, space)) {
        SER_ERR("DPANF_INVALID_ARG %s(%d) Not enough space left in buffer\n", fn, __LINE__);
        return -1;
    }
    kr_put_le32(buf + KR_NF_SER_FD_TAG, KR_NF_SER_TAG_FLOW_DEF);
    const uint32_t words[KR_NF_SER_FD_WORD_COUNT] = {def->key_offset,    def->num_key_fields, def->num_non_key_fields,
                                                    def->num_internal_fields, def->key_size, def->non_key_size,
                                                    def->internal_size, def->record_size,   def->table_width};
    for (uint32_t i = 0; i < KR_NF_SER_FD_WORD_COUNT; i++) kr_put_le32(buf + KR_NF_SER_FD_WORDS + 4 * i, words[i]);
    if (write_nested_list(fn, def->field_list, buf + KR_NF_SER_FD_FIELD_LIST,
                          space - (int32_t)KR_NF_SER_FD_FIELD_LIST) != 0)
        return -1;
    SER_DBG("%s(%d) total serial len %d\n", fn, __LINE__, (int)len);
    return 0;
}

// ---- Builds ---------------------------------------------------------------------------------

uint32_t kr_nf_xty_build_cmd_serialized_len(void) { return KR_NF_SER_BUILD_CMD_SIZE; }

int kr_nf_xty_build_cmd_serialize(const xty_build_cmd_st *cmd, uint8_t *buf, int32_t space)
{
    static const char fn[] = "kr_nf_xty_build_cmd_serialize";
    if (cmd == nullptr || buf == nullptr) {
        SER_ERR("DPANF_NULL_ARG %s(%d) Invalid params\n", fn, __LINE__);
        return -1;
    }
    if (!fits(KR_NF_SER_BUILD_CMD_SIZE, space)) {
        SER_ERR("DPANF_INVALID_ARG %s(%d) Not enough space left in buffer\n", fn, __LINE__);
        return -1;
    }
    kr_put_le32(buf, kTagBuildCmd);
    kr_put_le32(buf + 4, cmd->opcode);
    kr_put_le32(buf + 8, cmd->offset);
    kr_put_le32(buf + 12, cmd->size);
    kr_put_le32(buf + 16, cmd->param);
    return 0;
}

int kr_nf_xty_build_program_serialize(const xty_build_program_st *p, uint8_t *buf, int32_t space)
{
    static const char fn[] = "kr_nf_xty_build_program_serialize";
    if (p == nullptr || buf == nullptr) {
        SER_ERR("DPANF_NULL_ARG %s(%d) Invalid params\n", fn, __LINE__);
        return -1;
    }
    if (p->code == nullptr && p->code_size > 0) {
        SER_ERR("DPANF_INTERNAL_ERR %s : program code ptr null with code size %d\n", fn, (int)p->code_size);
        return -1;
    }
    if (!fits((uint64_t)p->code_size + KR_NF_SER_PROG_CODE > UINT32_MAX ? UINT32_MAX
                                                                          : kr_nf_xty_build_program_serialized_len(p),
              space)) {
        SER_ERR("DPANF_INTERNAL_ERR %s(%d) Not enuf space in buffer\n", fn, __LINE__);
        return -1;
    }
    kr_put_le32(buf + KR_NF_SER_PROG_TAG, KR_NF_SER_TAG_PROGRAM);
    kr_put_le32(buf + KR_NF_SER_PROG_CODE_SIZE, p->code_size);
    if (p->code_size > 0) memcpy(buf + KR_NF_SER_PROG_CODE, p->code, p->code_size);
    return 0;
}

uint32_t kr_nf_xty_build_serialized_len(const xty_build_st *b)
{
    if (b == nullptr) {
        SER_SIZE_NULL("kr_nf_xty_build_serialized_len");
        return 0;
    }
    // Code sizes come from the supervisor: a sum past 32 bits is a length no
    // space holds.
    uint64_t len = KR_NF_SER_BUILD_PROGRAMS;
    for (uint32_t d = 0; d < XTY_DIRECTIONS; d++)
        for (uint32_t l = 0; l < XTY_LAYERS; l++)
            for (uint32_t p = 0; p < XTY_FEATURE_POINTS; p++)
                len += (uint64_t)xty_build_program(b, d, l, p)->code_size + KR_NF_SER_PROG_CODE;
    return len > UINT32_MAX ? UINT32_MAX : (uint32_t)len;
}

int kr_nf_xty_build_serialize(const xty_build_st *b, uint8_t *buf, int32_t space)
{
    static const char fn[] = "kr_nf_xty_build_serialize";
    if (b == nullptr || buf == nullptr) {
        SER_ERR("DPANF_NULL_ARG %s(%d) Invalid params\n", fn, __LINE__);
        return -1;
    }
    const uint32_t len = kr_nf_xty_build_serialized_len(b);
    if (!fits(len, space)) {
        SER_ERR("DPANF_INVALID_ARG %s(%d) Not enuf space in buffer\n", fn, __LINE__);
        return -1;
    }
    kr_put_le32(buf + KR_NF_SER_BUILD_TAG, KR_NF_SER_TAG_BUILD);
    kr_put_le32(buf + KR_NF_SER_BUILD_LEN, len);
    uint32_t at = KR_NF_SER_BUILD_PROGRAMS;
    for (uint32_t d = 0; d < XTY_DIRECTIONS; d++)
        for (uint32_t l = 0; l < XTY_LAYERS; l++)
            for (uint32_t p = 0; p < XTY_FEATURE_POINTS; p++) {
                const xty_build_program_st *prog = xty_build_program(b, d, l, p);
                if (kr_nf_xty_build_program_serialize(prog, buf + at, space - (int32_t)at) != 0) {
                    SER_ERR("DPANF_INTERNAL_ERR %s(%d) kr_nf_xty_build_program_serialize failed\n", fn, __LINE__);
                    return -1;
                }
                at += kr_nf_xty_build_program_serialized_len(prog);
                SER_DBG("%s(%d) build serial len %d\n", fn, __LINE__, (int)at);
            }
    return 0;
}
