// Displays of flow records through their definition: a record in the long,
// table or csv format (or the automatic choice between the first two), the
// table and csv headers that records line up under, and the plain-text
// displays of definitions, masters, templates, alternates and fields.
//
// Fields go key fields first, then non-key, then internal fields, each kind
// in list order. The record display writes into the caller's buffer at the
// position its printed-length counter holds and never past 'buf_len'; text
// that does not fit is not written and not counted. The object displays
// print to standard output.
// Return codes: flow_status (0, 1 memory, 2 bad arguments, 7 no room for a
// header, 8 no room for a record's text or an empty value).
#pragma once

#include <cstdint>

#include "flow_def.h"
#include "flow_def_alternate.h"
#include "flow_def_master.h"

enum flow_def_show_format_en : uint32_t {
    FLOW_DEF_SHOW_AUTO = 1,    // table when the table is at most the screen wide, else long
    FLOW_DEF_SHOW_LONG = 2,    // a line per field: label, value
    FLOW_DEF_SHOW_TABLE = 3,   // a line per record, columns two blanks apart
    FLOW_DEF_SHOW_CSV = 4,
};

constexpr uint32_t FLOW_SHIM_SCREEN_WIDTH = 80;
uint32_t flow_shim_get_screen_width(void);

// The larger of the short name's length and the display width.
uint32_t flow_def_field_table_width(const flow_def_field_st *field);

flow_status flow_def_show_flow(flow_def_st *def, uint32_t format, const uint8_t *record, char *buf, uint32_t buf_len,
                               uint32_t *printed);

// The names line, a newline and the underline, W + 1 + W characters (W the
// table's line width), allocated from the agent heap for the caller to free.
flow_status flow_def_get_header_string_table(const flow_def_st *def, char **text);
// W, also stored as the definition's table width; 0 for a null definition.
uint32_t flow_def_get_table_width(flow_def_st *def);
// The short names joined by ",", keys in upper case, each cut to 50
// characters, within 'size' bytes.
flow_status flow_def_get_header_string_csv(const flow_def_st *def, char *buf, uint32_t size);
flow_status flow_def_show_header(flow_def_st *def, uint32_t format);

void fdef_print_fdef_field(const flow_def_field_st *field, bool with_offset);
void flow_def_field_list_show(const flow_def_field_list_st *list);
flow_status flow_def_show(const flow_def_st *def);
flow_status flow_def_show_internal(const flow_def_st *def);
flow_status flow_def_master_show(const flow_def_master_st *master);
flow_status flow_def_master_show_internal(const flow_def_master_st *master);
// The show-all forms: every master (whatever its client) or every template,
// in creation order, each in its internal form.
void flow_def_master_show_all(void);
flow_status flow_def_template_show(const flow_def_template_st *templ);
flow_status flow_def_template_show_internal(const flow_def_template_st *templ);
void flow_def_template_show_all(void);
void flow_def_alternate_show(const flow_def_alternate_st *alt);
void flow_def_alternate_group_show(const flow_def_alternate_group_st *group);
