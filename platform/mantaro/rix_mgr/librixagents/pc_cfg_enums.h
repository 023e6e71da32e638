// The port-channel family's enumerations: each a table of {value, name}
// rows ending in an empty name, a find (value to name, null when no row has
// it) and a str2enum (name to the first row's value ignoring case, 0 when
// none matches).
#pragma once

#include <cstdint>

struct pc_enum_row_t {
    uint32_t value;
    const char *name;
};

extern const pc_enum_row_t pc_eth_portch_lb_algo_t_symtab[];
extern const pc_enum_row_t pc_rl_class_t_symtab[];
extern const pc_enum_row_t pc_ids_chks_t_symtab[];

const char *__pc_eth_portch_lb_algo_t_find(uint32_t value);
uint32_t __pc_eth_portch_lb_algo_t_str2enum(const char *name);
const char *__pc_rl_class_t_find(uint32_t value);
uint32_t __pc_rl_class_t_str2enum(const char *name);
const char *__pc_ids_chks_t_find(uint32_t value);
uint32_t __pc_ids_chks_t_str2enum(const char *name);
