// The data path as the port tests need it: the platform, the log ring, the
// infrastructure, the data-path heap and a lock domain, then the tables in the
// order of the data path's start (tables, card, LTL maps, port table).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "unit/dravik/dravik_test_util.h"
#include "kr_bytes.h"
#include "kr_infra_module.h"
#include "kr_placeholders.h"
#include "krbd.h"
#include "krcard.h"
#include "krheap.h"
#include "krlog_ring.h"
#include "krpixmtable.h"
#include "krplatform_vmk.h"
#include "krporttable.h"
#include "vmksim.h"

namespace ports_test {

class DataPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        kr_placeholder_reset();
        ASSERT_EQ(platform_module_init(), 0);
        log_buf_.assign(KR_KLOG_BUFFER_SIZE, 0);
        kr_log_set_buffer_ptr(log_buf_.data(), KR_KLOG_RING_SIZE);
        ASSERT_EQ(infra_module_init(), 0);
        vmk_Name name;
        vmk_NameInitialize(&name, "port tests");
        ASSERT_EQ(vmk_LockDomainCreate(vmk_ModuleCurrentID, VMK_INVALID_HEAP_ID, &name, &kr_dp_lock_class), VMK_OK);
        violations_ = vmksim_LockViolations();
        kr_datapath_heap = kr_heap_create("datapath", 12288000, 20480000);
        ASSERT_NE(kr_datapath_heap, nullptr);
        ASSERT_EQ(kr_table_init(), 0);
        ASSERT_EQ(kr_card_init(), 0);
        ASSERT_EQ(kr_bd_init(), 0);
        if (with_pixm_) {
            ASSERT_EQ(kr_pixmtable_init(), 0);
        }
        ASSERT_EQ(kr_porttable_init(), 0);
        kr_pvlan_table_init(0, nullptr);
    }

    void TearDown() override
    {
        kr_porttable_exit();
        if (with_pixm_) kr_pixmtable_exit();
        kr_bd_exit(0);
        kr_card_exit();
        kr_table_exit();
        EXPECT_EQ(kr_datapath_heap->objects, 0u) << "blocks left in the data-path heap";
        kr_heap_destroy(kr_datapath_heap, 1);
        kr_datapath_heap = nullptr;
        EXPECT_EQ(vmksim_LockViolations(), violations_) << vmksim_LastLockViolation();
        vmk_LockDomainDestroy(kr_dp_lock_class);
        kr_dp_lock_class = VMK_LOCKDOMAIN_INVALID;
        infra_module_exit();
        kr_log_set_buffer_ptr(nullptr, 0);
        platform_module_exit();
        kr_placeholder_reset();
    }

    // Creates 'ltl' with 'type', in the private view when 'priv'.
    static int create(uint32_t ltl, uint32_t type, bool priv = false)
    {
        uint8_t buf[4];
        kr_put_le32(buf, type);
        return kr_create_port(ltl | (priv ? KR_LTL_PRIV_FLAG : 0), buf);
    }
    static int destroy(uint32_t ltl) { return kr_destroy_port(ltl, nullptr); }
    static int set_mode(uint32_t arg, uint32_t mode)
    {
        uint8_t buf[4];
        kr_put_le32(buf, mode);
        return kr_set_port_mode(arg, buf);
    }
    static kr_port_entry_t *entry(uint32_t ltl) { return kr_get_ltl_port_entry(ltl); }

    // Reads a u32 operation: status and value (0xDEADBEEF when not written).
    template <typename Fn>
    static std::pair<int, uint32_t> read_u32(Fn fn, uint32_t arg)
    {
        uint8_t buf[4];
        kr_put_le32(buf, 0xDEADBEEF);
        int rc = fn(arg, buf);
        return {rc, kr_get_le32(buf)};
    }

    static bool called(const char *function)
    {
        for (const std::string &c : kr_placeholder_calls())
            if (c == function) return true;
        return false;
    }

    static bool ring_contains(const std::string &part)
    {
        for (const std::string &t : dravik_test::ring_texts())
            if (t.find(part) != std::string::npos) return true;
        return false;
    }

    bool with_pixm_ = true;
    std::vector<uint8_t> log_buf_;
    uint64_t violations_ = 0;
};

}  // namespace ports_test
