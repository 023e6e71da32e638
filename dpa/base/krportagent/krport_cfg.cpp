// One interface entry of a port command message: the port it names, then its
// commands in order, each recorded in the sender's configuration cache first
// and programmed only when the cache says so (a few steps keep the data path
// consistent whatever the cache answers).
#include <cstring>

#include "aipc.h"
#include "dpa_platform.h"
#include "krccheck.h"
#include "krdov_cache.h"
#include "krevb_api.h"
#include "krportagent.h"

namespace {

constexpr uint32_t PORTBLOCK_REASON_ADMIN = 1;   // the supervisor disabled the port with blocking
// Reasons are numbers, not masks: the word read back is tested with 1 << reason, so reason 2 is
// the bit of value 4, while operation 560 is given the number itself.
constexpr uint32_t PORTBLOCK_REASON_2 = 2;
constexpr uint32_t PORTBLOCK_ALL = 0xFFFFFFFF;
constexpr uint32_t PORT_STATE_UP = 1, PORT_STATE_DOWN = 2;
// Or-ed into an LTL to form the argument of the control-VLAN query: LTL 0x50 becomes 0x1000050.
constexpr uint32_t LTL_PRIVATE_VIEW = 0x1000000;

int dpa_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size)
{
    // Without a registered call the answer is 2, which callers take as a failure like any other
    // nonzero result; the buffer stays untouched.
    if (kr_agent_dpa_call == nullptr) return 2;
    return kr_agent_dpa_call(op, arg, flags, buf, size, nullptr);
}

int dpa_set_u32(uint32_t op, uint32_t arg, uint32_t value)
{
    // The value travels as four bytes, lowest first, whatever the host's byte order: an MTU of
    // 1500 (0x5DC) goes out as DC 05 00 00.
    uint8_t b[4];
    kr_put_le32(b, value);
    return dpa_call(op, arg, 2, b, sizeof b);
}

int dpa_get_u32(uint32_t op, uint32_t arg, uint32_t *value)
{
    uint8_t b[4] = {};
    int rc = dpa_call(op, arg, 1, b, sizeof b);
    // '*value' is written only on success, so a caller's initial value survives a failed read.
    if (rc == 0) *value = kr_get_le32(b);
    return rc;
}

// Records one interface item of the sender: 0 program now, else not.
int cache_intf(mts_msg_t *msg, uint32_t ltl, uint32_t sub_type, uint32_t value)
{
    kr_cfg_spec_t item = {};
    item.msg = msg;
    item.ltl_or_vlan = ltl;
    item.cfg_type = KR_CFG_TYPE_INTF;
    item.sub_type = sub_type;
    // Points at this function's own parameter, so the address is good only until the call returns.
    item.value = &value;
    // A nonzero answer does not always mean that the value was already known: it also covers an
    // item the cache had no room for. The callers just skip the programming, and
    // kr_port_cfg_interface finds the refusal by the cache's counter.
    return kr_dov_cache_update(&item);
}

void urp_update(uint32_t ltl)
{
    // Other kinds of LTL are passed over. Both admin commands call this after their state step,
    // and do so whatever the cache answered.
    if (kr_ltl_is_uplink(ltl) || kr_ltl_is_pc(ltl)) kr_vdp_URP_state_update(ltl);
}

// The state that carries from a command to the end of the entry.
struct entry_state_t {
    mts_msg_t *msg;
    uint32_t if_index;
    // Points at the record on the stack of kr_port_cfg_interface, so the state must not outlive
    // the handling of that one entry.
    kr_port_rec_t *rec;
    uint32_t ltl;
    uint8_t mode;          // as read with the record, before any command
    uint32_t aipc_vlan;    // the access VLAN held back for the control-VLAN port, 0 none
    uint32_t last_admin;   // 0, PORT_CMD_ENABLE or PORT_CMD_DISABLE
};

void cmd_enable(entry_state_t &s)
{
    const char *fn = "kr_port_cfg_interface";
    PORT_LOG(KR_LVL_DEBUG, "if_index 0%x, PORT_CMD_ENABLE\n", (unsigned)s.if_index);
    PORT_LOG(KR_LVL_DEBUG, "%s: Setting port %d state to PORT_STATE_UP\n", fn, (int)s.ltl);
    // The cache decides only about the admin state. The block reasons below are handled on every
    // enable, even when the port was already recorded as up.
    if (cache_intf(s.msg, s.ltl, KR_INTF_SUB_STATE, PORT_STATE_UP) == 0 &&
        dpa_set_u32(137, s.ltl, PORT_STATE_UP) != 0)
        PORT_LOG(KR_LVL_DEBUG, "Failed setting admin state\n");
    uint32_t reasons = 0;
    // The reasons are read before they are cleared because reason 2 has to survive an enable. With
    // 0x6 read back (reasons 1 and 2), everything is cleared and reason 2 is set again, so only
    // the block from the disable command is lifted.
    if (dpa_get_u32(562, s.ltl, &reasons) == 0) {
        if ((reasons & (1u << PORTBLOCK_REASON_2)) != 0) {
            dpa_set_u32(561, s.ltl, PORTBLOCK_ALL);
            dpa_set_u32(560, s.ltl, PORTBLOCK_REASON_2);
        } else {
            dpa_set_u32(561, s.ltl, PORTBLOCK_ALL);
        }
    } else {
        // When the reasons cannot be read, all of them are cleared and reason 2 is not put back.
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN %s: Error fetching portblock configuration onltl %d\n", fn, (int)s.ltl);
        dpa_set_u32(561, s.ltl, PORTBLOCK_ALL);
    }
    urp_update(s.ltl);
    s.last_admin = PORT_CMD_ENABLE;
}

void cmd_disable(entry_state_t &s, uint32_t value)
{
    const char *fn = "kr_port_cfg_interface";
    PORT_LOG(KR_LVL_DEBUG, "if_index 0%x, PORT_CMD_DISABLE, Param %d\n", (unsigned)s.if_index, (int)value);
    PORT_LOG(KR_LVL_DEBUG, "%s: Setting port %d state to PORT_STATE_DOWN\n", fn, (int)s.ltl);
    kr_ccheck_reset_info(s.ltl);
    // The answer is kept rather than acted on at once, so that a virtual Ethernet port is detached
    // before its state is programmed down. The detach runs even when the cache says that nothing
    // changed.
    int answer = cache_intf(s.msg, s.ltl, KR_INTF_SUB_STATE, PORT_STATE_DOWN);
    if (kr_ltl_is_veth(s.ltl) && kr_vdp_veth_detaching(s.ltl, 0, nullptr) != 0)
        PORT_LOG(KR_LVL_DEBUG, "Error Detaching VDP VSI for  VETH LTL %d", (int)s.ltl);
    if (answer == 0 && dpa_set_u32(30, s.ltl, PORT_STATE_DOWN) != 0) PORT_LOG(KR_LVL_DEBUG, "Failed setting admin state\n");
    urp_update(s.ltl);
    s.last_admin = PORT_CMD_DISABLE;
    // Only parameter 1 adds the block; any other value just takes the port down. The next enable
    // clears this reason again.
    if (value == 1) dpa_set_u32(560, s.ltl, PORTBLOCK_REASON_ADMIN);
}

// Speed, duplex, auto-negotiation and MTU: one cached value, one operation.
void cmd_link_setting(entry_state_t &s, uint32_t cmd, uint32_t value)
{
    struct setting_t {
        const char *text;
        uint32_t sub_type;
        uint32_t op;
        bool rediscover_speed;
    };
    // The row is chosen by the command's distance from PORT_CMD_SPEED, so the rows must keep the
    // order of the command values. There is no range check here: the dispatch switch passes just
    // these four commands.
    static const setting_t settings[] = {
        {"%s: if_index 0%x, PORT_CMD_SPEED speed=%d\n", KR_INTF_SUB_SPEED, 36, true},
        {"%s: if_index 0%x, PORT_CMD_DUPLEX duplex=%d\n", KR_INTF_SUB_DUPLEX, 38, true},
        {"%s: if_index 0%x, PORT_CMD_AUTONEG autoneg=%d\n", KR_INTF_SUB_AUTONEG, 34, true},
        {"%s: if_index 0%x, PORT_CMD_MTU mtu=%d\n", KR_INTF_SUB_MTU, 41, false},
    };
    const setting_t &st = settings[cmd - PORT_CMD_SPEED];
    PORT_LOG(KR_LVL_DEBUG, st.text, "kr_port_cfg_interface", (unsigned)s.if_index, (int)value);
    if (cache_intf(s.msg, s.ltl, st.sub_type, value) == 0) dpa_set_u32(st.op, s.ltl, value);
    // Runs for speed, duplex and auto-negotiation even when the cache suppressed the programming;
    // an MTU change skips it.
    if (st.rediscover_speed) kr_platform_initialize_port_speed(s.rec);
}

void cmd_access_vlan(entry_state_t &s, uint32_t value)
{
    PORT_LOG(KR_LVL_DEBUG, "if_index 0%x, Old vlan %d New vlan %d\n", (unsigned)s.if_index, (int)kr_port_rec_vlan(s.rec),
             (int)value);
    uint32_t aipc_vlan = 0;
    // If the control VLAN cannot be read or is 0, no port can be on it, and the move is made at
    // once.
    if (dpa_get_u32(177, 0, &aipc_vlan) == 0 && aipc_vlan != 0) {
        PORT_LOG(KR_LVL_DEBUG, "aipc_vlan %d\n", (int)aipc_vlan);
        uint32_t priv_ltl = s.ltl | LTL_PRIVATE_VIEW;
        PORT_LOG(KR_LVL_DEBUG, "priv_ltl 0x%08x\n", (unsigned)priv_ltl);
        // The buffer carries the question and the answer: the VLAN goes into the first two bytes,
        // lowest first (4094 becomes FE 0F), and a 1 in the third byte on return marks the port as
        // a control-VLAN port.
        uint8_t cbl[6] = {};
        kr_put_le16(cbl, (uint16_t)aipc_vlan);
        if (dpa_call(96, priv_ltl, 3, cbl, sizeof cbl) == 0 && cbl[2] == 1) {
            PORT_LOG(KR_LVL_DEBUG, "aipc_port TRUE\n");
            PORT_LOG(KR_LVL_DEBUG, "%s: hold off aipc_port if_index 0%x ltl %d vlan %d\n", "kr_port_cfg_interface",
                     (unsigned)s.if_index, (int)s.ltl, (int)value);
            // Neither cached nor programmed yet, because a later disable in the same entry cancels
            // the move. Of several such commands the last value wins.
            s.aipc_vlan = value;
            return;
        }
    }
    kr_port_cfg_move_vlan(s.msg, s.ltl, s.rec, value);
}

void set_tag_native(uint32_t ltl, uint32_t on)
{
    // The result is only logged, so a failure here does not stop the mode change around it.
    int rc = dpa_set_u32(429, ltl, on);
    if (on == 0) {
        if (rc == 0)
            PORT_LOG(KR_LVL_DEBUG, "Clearing tag-native for %d\n", (int)ltl);
        else
            PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN Clearing tag-native failed for %d\n", (int)ltl);
    } else {
        if (rc == 0)
            PORT_LOG(KR_LVL_DEBUG, "Setting tag-native for %d\n", (int)ltl);
        else
            PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN Setting tag-native failed for %d\n", (int)ltl);
    }
}

void cmd_port_mode(entry_state_t &s, uint32_t value)
{
    PORT_LOG(KR_LVL_DEBUG, "PORT_CMD_PORT_MODE_ENCAP\n");
    // Stays -1 for a mode not in the list. Such a value bypasses the cache, still has tag-native
    // cleared, and ends in the warning below.
    int cached = -1;
    switch (value) {
    case PORT_CMD_PORT_MODE_UNTAGGED: cached = 0; break;
    case PORT_CMD_PORT_MODE_1Q: cached = 1; break;
    case PORT_MODE_PVLAN_PROMISCUOUS: cached = 2; break;
    case PORT_MODE_PVLAN_HOST: cached = 3; break;
    case PORT_MODE_1Q_TAG_NATIVE: cached = 4; break;
    default: break;
    }
    // A nonzero answer skips the whole change, including the clearing of tag-native, so a repeated
    // mode command does not disturb the port.
    if (cached >= 0 && cache_intf(s.msg, s.ltl, KR_INTF_SUB_MODE, (uint32_t)cached) != 0) return;
    // Cleared for every mode first, so a port that leaves tag-native trunking does not keep the
    // setting; the tag-native case turns it on again at its end.
    set_tag_native(s.ltl, 0);
    switch (value) {
    case PORT_CMD_PORT_MODE_UNTAGGED:
        PORT_LOG(KR_LVL_DEBUG, "PORT_CMD_PORT_MODE_UNTAGGED\n");
        // The mode functions for access and trunk are called only on a change from the mode read
        // with the record. The two private VLAN modes have no such test.
        if (s.mode != 0) kr_port_cfg_access_mode(s.rec, s.ltl);
        break;
    case PORT_CMD_PORT_MODE_1Q:
        PORT_LOG(KR_LVL_DEBUG, "PORT_CMD_PORT_MODE_1Q\n");
        if (s.mode != 1) kr_port_cfg_trunk_mode(s.rec, s.ltl);
        break;
    case PORT_MODE_PVLAN_PROMISCUOUS:
        PORT_LOG(KR_LVL_DEBUG, "PORT_MODE_PVLAN_PROMISCUOUS\n");
        kr_port_cfg_pvlan_prom_mode(s.rec, s.ltl);
        break;
    case PORT_MODE_PVLAN_HOST:
        PORT_LOG(KR_LVL_DEBUG, "PORT_MODE_PVLAN_HOST\n");
        kr_port_cfg_pvlan_host_mode(s.rec, s.ltl);
        break;
    case PORT_MODE_1Q_TAG_NATIVE:
        // Tag-native is a trunk with one more setting. For a port already in mode 1 the trunk
        // setup is skipped, and the steps are just tag-native off, then on.
        if (s.mode != 1) kr_port_cfg_trunk_mode(s.rec, s.ltl);
        set_tag_native(s.ltl, 1);
        break;
    default:
        PORT_LOG(KR_LVL_LOG, "DPA_PORT_WARN Need to handle Port Mode type %d \n", (int)value);
        break;
    }
}

// Operation 125 takes a port-channel table index as its argument and the
// channel's LTL as its buffer: the command's value names the index and the
// port (a channel) is the LTL written there.
void cmd_channel_index(entry_state_t &s, uint32_t value)
{
    PORT_LOG(KR_LVL_DEBUG, "port cmd %d param %d\n", (int)PORT_CMD_CHANNEL_INDEX, (int)value);
    // A copy is handed over, so the entry's own LTL stays as it was whatever the call does with
    // the buffer.
    uint32_t ltl = s.ltl;
    int rc = dpa_kr_set_channel_port_index(value, &ltl);
    if (rc != 0)
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN Setting channel port index %d to ltl %d failed (%d)\n", (int)value,
                 (int)s.ltl, rc);
}

void cmd_trunk_dynamic(entry_state_t &s, uint32_t value)
{
    PORT_LOG(KR_LVL_DEBUG, "Trunk Mode Dynamic Port Command for LTL %d val %d\n", (int)s.ltl, (int)value);
    if (value == 0) {
        // In both branches the cache flag is set before the state call. Zero turns the feature off
        // and any other value turns it on.
        kr_evb_urp_cache_set(s.ltl, 0);
        if (kr_vdp_URP_disabled(s.ltl) != 0)
            PORT_LOG(KR_LVL_DEBUG, "Trunk Mode Dynamic Port Command for LTL %d FAILED(Unconfig)\n", (int)s.ltl);
    } else {
        kr_evb_urp_cache_set(s.ltl, 1);
        if (kr_vdp_URP_enabled(s.ltl) != 0)
            PORT_LOG(KR_LVL_DEBUG, "Trunk Mode Dynamic Port Command for LTL %d FAILED\n", (int)s.ltl);
    }
}

}   // namespace

// Finds the port, runs the commands in order, then settles a held-back VLAN and checks the cache's
// refusals. A command that fails is logged and the next one still runs, so a nonzero result comes
// only from bad arguments, a port that was not found or a refused cache item.
uint32_t kr_port_cfg_interface(mts_msg_t *msg, rix_agents_port_cmd_intf_entry_t *entry,
                               kr_port_entry_info_t *entry_info, uint32_t entry_index, uint32_t num_entries)
{
    const char *fn = "kr_port_cfg_interface";
    if (entry == nullptr || msg == nullptr || entry_info == nullptr || num_entries == 0 || entry_index > num_entries) {
        PORT_LOG(KR_LVL_LOG,
                 "DPA_INVALID_ARG %s: Invalid Args mts_req(%p) entry(%p) entry_info(%p) entry_index(%u) num_entries(%u)\n",
                 fn, (void *)msg, (void *)entry, (void *)entry_info, (unsigned)entry_index, (unsigned)num_entries);
        return KR_PORT_E_INVALID_ARGS;
    }
    PORT_LOG(KR_LVL_DEBUG,
             "Invoked %s: ARGS mts_req(%p) entry(%p) entry_info(%p) entry_index(%u) num_entries(%u)\n", fn,
             (void *)msg, (void *)entry, (void *)entry_info, (unsigned)entry_index, (unsigned)num_entries);
    PORT_LOG(KR_LVL_INFO, "%s: if_index 0x%x, num_cmds %d\n", fn, (unsigned)entry->if_index, (int)entry->num_cmds);

    kr_port_rec_t rec;
    // The zeroing matters for the lookup below, where an LTL of 0 is the sign that no entry was
    // found.
    memset(&rec, 0, sizeof rec);
    uint8_t type = 0;
    if (if_index_get_type(entry->if_index, &type) == 0 && type == KR_IFTYPE_LVETH) {
        uint16_t port = 0;
        if (if_index_lveth_get_port(entry->if_index, &port) != 0) {
            PORT_LOG(KR_LVL_LOG, "DPA_PORT_ERR Port number not found for lveth_if_index %08x \n", (unsigned)entry->if_index);
            return KR_PORT_E_NOT_FOUND;
        }
        // For this interface type there is no table lookup: the port number itself serves as the
        // LTL, so port 10 gives LTL 10, and only 10 and 12 are accepted.
        if (port != 10 && port != 12) {
            PORT_LOG(KR_LVL_LOG, "DPA_PORT_ERR Unknown port number [%u], cannot find local LTL\n", (unsigned)port);
            return KR_PORT_E_NOT_FOUND;
        }
        kr_port_rec_set_ltl(&rec, port);
        rec.mapped_ltl = port;
    } else {
        kr_get_tbl_entry_from_ifindex(entry->if_index, &rec);
        if (kr_port_rec_ltl(&rec) == 0) {
            // Disabling a port that does not exist counts as done, but only when it is the sole
            // command. A disable followed by an MTU command still gets the not-found answer.
            if (entry->num_cmds == 1 && entry->cmds[0].cmd == PORT_CMD_DISABLE) {
                PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN Ignoring disable for if_index %08x: port entry not found\n",
                         (unsigned)entry->if_index);
                return 0;
            }
            PORT_LOG(KR_LVL_LOG, "DPA_PORT_ERR Port entry not found for if_index %08x \n", (unsigned)entry->if_index);
            return KR_PORT_E_NOT_FOUND;
        }
        PORT_LOG(KR_LVL_DEBUG, "%s: Found entry for LTL %d\n", fn, (int)kr_port_rec_ltl(&rec));
        PORT_LOG(KR_LVL_DEBUG, "if_index in port_entry 0x%x local LTL %d portmode=%d\n", (unsigned)kr_port_rec_ifindex(&rec),
                 (int)kr_port_rec_ltl(&rec), (int)kr_port_rec_mode(&rec));
    }
    // Tested after the lookup, so an empty entry for an unknown port is still answered with not
    // found.
    if (entry->num_cmds == 0) return 0;

    entry_state_t s = {msg, entry->if_index, &rec, kr_port_rec_ltl(&rec), kr_port_rec_mode(&rec), 0, 0};
    // The commands and the moves, features and pinning they reach record
    // their items themselves, on this thread: an item the cache had no room
    // for shows in its count.
    const uint32_t refused = kr_dov_cache_refused;
    for (uint32_t i = 0; i < entry->num_cmds; i++) {
        const rix_agents_port_cmd_t *c = &entry->cmds[i];
        uint32_t value = kr_port_cmd_value(c);
        PORT_LOG(KR_LVL_DEBUG, "port_entry local LTL %d portmode=%d cmd=%d\n", (int)s.ltl, (int)s.mode, (int)c->cmd);
        switch (c->cmd) {
        case PORT_CMD_ENABLE: cmd_enable(s); break;
        case PORT_CMD_DISABLE: cmd_disable(s, value); break;
        case PORT_CMD_SPEED:
        case PORT_CMD_DUPLEX:
        case PORT_CMD_AUTONEG:
        case PORT_CMD_MTU: cmd_link_setting(s, c->cmd, value); break;
        case PORT_CMD_ACCESS_VLAN: cmd_access_vlan(s, value); break;
        case PORT_CMD_PORT_MODE_ENCAP: cmd_port_mode(s, value); break;
        case PORT_CMD_CHANNEL_INDEX: cmd_channel_index(s, value); break;
        case RIX_PORT_CMD_SUB_GRP_ID:
        case RIX_PORT_CMD_PINNED_SUB_GRP_ID:
        case RIX_PORT_CMD_BKUP_PINNED_SGIDS:
        case RIX_PORT_CMD_SGID_MAC_PIN_REL:
            kr_port_cfg_sgid_cmd(msg, entry, s.ltl, c, entry_info, entry_index, num_entries);
            break;
        case RIX_PORT_CMD_ISCSI_MULTIPATH:
        case RIX_PORT_CMD_VN_SEGMENT:
        case RIX_PORT_CMD_UUFB_DISABLE:
        case RIX_PORT_CMD_AUTO_SMAC_LEARN_DISABLE:
        case RIX_PORT_CMD_DISABLE_LOOP_DETECT:
        case RIX_PORT_CMD_L3VNSERVICE:
        case RIX_PORT_CMD_MULTI_MAC: kr_port_cfg_feature_cmd(msg, s.if_index, s.ltl, c); break;
        case RIX_PORT_CMD_SWBD: kr_port_cfg_swbd(msg, &rec, value); break;
        // Accepted without any action, and without the log line that unknown commands get.
        case RIX_PORT_CMD_VXLAN_ENCAP: break;
        case RIX_PORT_CMD_TRUNK_DYNAMIC: cmd_trunk_dynamic(s, value); break;
        // An unknown command is logged and passed over; it does not turn the entry into a failure.
        default: PORT_LOG(KR_LVL_DEBUG, "port cmd %d param %d\n", (int)c->cmd, (int)value); break;
        }
    }

    // The last admin command of the entry decides, wherever it stands. Access VLAN 100 then
    // disable drops the move; disable, access VLAN 100, enable makes it. With no admin command the
    // move is made too.
    if (s.aipc_vlan != 0 && s.last_admin == PORT_CMD_DISABLE) {
        PORT_LOG(KR_LVL_DEBUG, "%s: bring down aipc_port ifindex 0%x ltl %d vlan %d, ignored\n", fn,
                 (unsigned)s.if_index, (int)s.ltl, (int)s.aipc_vlan);
    } else if (s.aipc_vlan != 0) {
        PORT_LOG(KR_LVL_DEBUG, "%s: config aipc_port if_index 0%x ltl %d vlan %d\n", fn, (unsigned)s.if_index,
                 (int)s.ltl, (int)s.aipc_vlan);
        kr_port_cfg_move_vlan(msg, s.ltl, &rec, s.aipc_vlan);
    }
    // Compared after the held-back move, so items refused during that move count as well. The test
    // is for a difference, not for a larger value, so a counter that wraps round does no harm.
    if (kr_dov_cache_refused == refused) return 0;
    // Neither cached nor programmed: the supervisor must not count it as
    // applied. The answer carries the port family's "unexpected" status, the
    // one for a failure that is not the request's.
    PORT_LOG(KR_LVL_LOG, "DPA_PORT_ERR %s: if_index %08x ltl %d: %u items not cached, no room\n", fn,
             (unsigned)s.if_index, (int)s.ltl, (unsigned)(kr_dov_cache_refused - refused));
    return KR_PORT_E_NOT_FOUND;
}
