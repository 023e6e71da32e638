// The flat records in which the agent hands a monitor's flow definition and
// build to the data path (operation 188; layouts in krdpa_contract.h): a
// chain of tagged records without pointers, little-endian, unpadded. The
// data path reads tags 1, 2, 7, 9 and 10; the others have no reader.
//
// A writer takes the object, the space and its length, and returns 0, or -1
// without writing anything when the space is short of the record's length
// (the size operation's), or with a partly written record when a nested
// object cannot be written. A size operation gives the record's length, 0
// for a null object.
// Locking: none; the agent's main thread only.
#pragma once

#include <cstdint>

#include "flow_def.h"
#include "flow_def_alternate.h"
#include "flow_def_master.h"
#include "xty_build.h"

constexpr uint32_t KR_NF_SER_ALT_GROUP_HDR = 22;
constexpr uint32_t KR_NF_SER_TEMPLATE_HDR = 45;
constexpr uint32_t KR_NF_SER_MASTER_HDR = 187;
constexpr uint32_t KR_NF_SER_BUILD_CMD_SIZE = 20;

int kr_nf_flow_def_field_serialize(const flow_def_field_st *field, uint8_t *buf, int32_t space);
int kr_nf_flow_def_field_list_serialize(const flow_def_field_list_st *list, uint8_t *buf, int32_t space);
uint32_t kr_nf_flow_def_field_list_serialized_len(const flow_def_field_list_st *list);

int kr_nf_flow_def_alternate_serialize(const flow_def_alternate_st *alt, uint8_t *buf, int32_t space);
uint32_t kr_nf_flow_def_alternate_serialized_len(const flow_def_alternate_st *alt);

int kr_nf_flow_def_alternate_group_serialize(const flow_def_alternate_group_st *group, uint8_t *buf, int32_t space);
uint32_t kr_nf_flow_def_alternate_group_serialized_len(const flow_def_alternate_group_st *group);

int kr_nf_flow_def_tempalte_serialize(const flow_def_template_st *templ, uint8_t *buf, int32_t space);
uint32_t kr_nf_flow_def_template_serialized_len(const flow_def_template_st *templ);

int kr_nf_flow_def_master_serialize(const flow_def_master_st *master, uint8_t *buf, int32_t space);
uint32_t kr_nf_flow_def_master_serialized_len(const flow_def_master_st *master);

int kr_nf_flow_def_serialize(const flow_def_st *def, uint8_t *buf, int32_t space);
uint32_t kr_nf_flow_def_serialized_len(const flow_def_st *def);

int kr_nf_xty_build_cmd_serialize(const xty_build_cmd_st *cmd, uint8_t *buf, int32_t space);
uint32_t kr_nf_xty_build_cmd_serialized_len(void);

// A program without code but with a code size is refused.
int kr_nf_xty_build_program_serialize(const xty_build_program_st *program, uint8_t *buf, int32_t space);

// The twelve programs in travelling order, an empty one as its header.
int kr_nf_xty_build_serialize(const xty_build_st *build, uint8_t *buf, int32_t space);
uint32_t kr_nf_xty_build_serialized_len(const xty_build_st *build);
