#include "pc_cfg_enums.h"

#include <strings.h>

const pc_enum_row_t pc_eth_portch_lb_algo_t_symtab[] = {
    {0, "invalid"},
    {1, "destination-mac"},
    {2, "source-mac"},
    {3, "source-dest-mac"},
    {4, "destination-ip-vlan"},
    {5, "source-ip-vlan"},
    {6, "source-dest-ip-vlan"},
    {7, "destination-port"},
    {8, "source-port"},
    {9, "source-dest-port"},
    {10, "dest-ip-port"},
    {11, "source-ip-port"},
    {12, "source-dest-ip-port"},
    {13, "dest-ip-port-vlan"},
    {14, "source-ip-port-vlan"},
    {15, "source-dest-ip-port-vlan"},
    {16, "destination-ip"},
    {17, "source-ip"},
    {18, "source-dest-ip"},
    {19, "vlan-only"},
    {20, "source-virtual-port-id"},
    {21, "ETH_PORTCH_LB_MAX"},
    {0, ""},
};

const pc_enum_row_t pc_rl_class_t_symtab[] = {
    {0, "layer-3 mtu"},
    {1, "layer-3 ttl"},
    {2, "layer-3 control"},
    {3, "layer-3 glean"},
    {4, "layer-3 multicast directly-connected"},
    {5, "layer-3 multicast local-groups"},
    {6, "layer-3 multicast rpf-leak"},
    {7, "layer-2 storm-control"},
    {8, "access-list-log"},
    {9, "copy"},
    {10, "receive"},
    {11, "layer-3 icmp-redirect"},
    {12, "layer-2 port-security"},
    {13, "layer-2 mcast-snooping"},
    {14, "RL_CLASS_MAX"},
    {0, ""},
};

// Values 17 to 22 repeat earlier names, so a name always finds the smaller value.
const pc_enum_row_t pc_ids_chks_t_symtab[] = {
    {0, "address source broadcast"},
    {1, "address source multicast"},
    {2, "address destination zero"},
    {3, "address identical"},
    {4, "address source reserved"},
    {5, "address class-e"},
    {6, "checksum"},
    {7, "protocol"},
    {8, "fragment"},
    {9, "length minimum"},
    {10, "length consistent"},
    {11, "length maximum max-frag"},
    {12, "length maximum udp"},
    {13, "length maximum max-tcp"},
    {14, "tcp flags"},
    {15, "tcp tiny-frag"},
    {16, "version"},
    {17, "length consistent"},
    {18, "length maximum max-frag"},
    {19, "length maximum udp"},
    {20, "length maximum max-tcp"},
    {21, "tcp tiny-frag"},
    {22, "version"},
    {23, "IDS_CHK_MAX"},
    {0, ""},
};

namespace {

const char *find(const pc_enum_row_t *tab, uint32_t value)
{
    for (; tab->name[0] != '\0'; tab++)
        if (tab->value == value) return tab->name;
    return nullptr;
}

uint32_t str2enum(const pc_enum_row_t *tab, const char *name)
{
    if (name == nullptr) return 0;
    for (; tab->name[0] != '\0'; tab++)
        if (strcasecmp(tab->name, name) == 0) return tab->value;
    return 0;
}

}  // namespace

const char *__pc_eth_portch_lb_algo_t_find(uint32_t value) { return find(pc_eth_portch_lb_algo_t_symtab, value); }
uint32_t __pc_eth_portch_lb_algo_t_str2enum(const char *name) { return str2enum(pc_eth_portch_lb_algo_t_symtab, name); }
const char *__pc_rl_class_t_find(uint32_t value) { return find(pc_rl_class_t_symtab, value); }
uint32_t __pc_rl_class_t_str2enum(const char *name) { return str2enum(pc_rl_class_t_symtab, name); }
const char *__pc_ids_chks_t_find(uint32_t value) { return find(pc_ids_chks_t_symtab, value); }
uint32_t __pc_ids_chks_t_str2enum(const char *name) { return str2enum(pc_ids_chks_t_symtab, name); }
