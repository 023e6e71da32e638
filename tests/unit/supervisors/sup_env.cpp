/*
 * Stands in for the data path under the real supervisor store: one global state records the
 * operations it is asked and answers some of them from its own fields. The fixture's SetUp points
 * the library's log and data-path hooks at the local functions, and TearDown puts working ones
 * back. SetUp also empties the shared state and the captured log lines, so a test must preset its
 * values after SetUp has run.
 */
#include "sup_env.h"

#include <cstring>

#include "aipc.h"
#include "kr_upacket.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krlog.h"
#include "krmempool.h"

dp_state dp;
static kr_log_forward_fn_t saved_forward;

std::vector<std::string> &log_lines()
{
    static std::vector<std::string> lines;
    return lines;
}

bool logged(const std::string &needle)
{
    for (const auto &l : log_lines())
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

static int capture_log(uint32_t, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    // The text starts 16 bytes into the buffer. Shorter buffers are dropped, and strnlen bounds
    // the copy when no terminator is present.
    if (size >= 16)
        log_lines().emplace_back(static_cast<const char *>(buffer) + 16,
                                 strnlen(static_cast<const char *>(buffer) + 16, size - 16));
    return 0;
}

static int mac_op(mac6 &m, bool write, void *buf, uint32_t size)
{
    if (size != 6) return 4;
    if (write) memcpy(m.data(), buf, 6);
    else memcpy(buf, m.data(), 6);
    return 0;
}

static int dp_call(uint32_t op, uint32_t arg, uint32_t, void *buf, uint32_t size, uint32_t *count)
{
    if (count != nullptr) size += *count;   // a text operation's counted part
    dp.calls.push_back(op);
    dp.op_args.emplace_back(op, arg);
    // The call is recorded before this check, so a test can still see an operation that was made
    // to fail.
    if (op == dp.fail_op) return 1;
    switch (op) {
    case 399: return mac_op(dp.pri, false, buf, size);
    case 400: return mac_op(dp.pri, true, buf, size);
    case 401: return mac_op(dp.sec, false, buf, size);
    case 402: return mac_op(dp.sec, true, buf, size);
    case 549: return mac_op(dp.stby, false, buf, size);
    case 555: return mac_op(dp.stby, true, buf, size);
    case 284:
        memset(buf, 0, size);
        memcpy(buf, dp.version.data(), std::min<size_t>(dp.version.size(), size));
        return 0;
    case 285: dp.version.clear(); return 0;
    case 621:
        // The VLAN is little-endian in bytes 4 and 5: 0x2C, 0x01 is recorded as 300.
        if (size >= 6) dp.bd_lookups.push_back(static_cast<uint8_t *>(buf)[4] | static_cast<uint8_t *>(buf)[5] << 8);
        return 0;
    case 42:
        if (dp.native_vlan_rc != 0) return (int)dp.native_vlan_rc;
        memset(buf, 0, size);
        static_cast<uint8_t *>(buf)[0] = 7;   // native VLAN 7
        return 0;
    case 194: dp.heartbeat_indicator = static_cast<uint8_t *>(buf)[0]; return 0;
    case 407: memcpy(buf, &dp.stage, 4); return 0;
    case 408: memcpy(&dp.stage, buf, 4); return 0;
    case 416:
        if (arg > 1 || size != 8) return 4;
        memcpy(dp.inb[arg].data(), buf, 8);
        return 0;
    case 419:
        // Only the first six of an entry's eight bytes are compared, so the last two don't matter
        // for a removal.
        for (auto &e : dp.inb)
            if (memcmp(e.data(), buf, 6) == 0) e = {};
        return 0;
    default: return 0;
    }
}

fake_msg::fake_msg(const mac6 &src)
{
    memcpy(frame + 6, src.data(), 6);
    pak.mac_start = frame;
    msg.pak = &pak;
}

void Store::SetUp()
{
    static bool infra = false;
    if (!infra) {
        infra = true;
        kr_heap_init();
        kr_mempool_init();
        kr_int32_list_init();
    }
    dp = dp_state{};
    log_lines().clear();
    // Saved before it is replaced; a second SetUp without a TearDown between them would save
    // capture_log itself.
    saved_forward = kr_log_forward;
    kr_log_forward = capture_log;
    kr_agent_dpa_call = dp_call;
    aipc_mux_init();
    for (uint32_t i = 0; i < AIPC_DEST_MAC_ENTRIES; i++) memset(aipc_dest_mac_addrs[i], 0xFF, 6);
    ASSERT_EQ(kr_dov_api_init(), 0);
}

void Store::TearDown()
{
    EXPECT_EQ(kr_dov_api_exit(), 0);
    kr_agent_dpa_call = kr_dpa_call_indirect1;
    kr_log_forward = saved_forward;
}

dov_info *Store::make(const mac6 &m, uint32_t state, uint32_t role)
{
    dov_info *info = nullptr;
    // The ASSERT macros need a void function, hence EXPECT and the null check after it.
    EXPECT_EQ(kr_dov_info_create(kr_mac(m.data()), &info), 0);
    if (info != nullptr) {
        info->state = state;
        info->role = role;
    }
    return info;
}
