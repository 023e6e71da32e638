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
#include "krbd.h"
#include "krcard.h"
#include "krheap.h"
#include "krlog_ring.h"
#include "krpixmtable.h"
#include "krplatform_vmk.h"
#include "krporttable.h"
#include "vmksim.h"

#include "unit/dp_env.h"

namespace ports_test {

class DataPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "port tests", .ltl_maps = with_pixm_,
                                                  .bds = true, .pvlans = true, .check_clean = true}));
    }

    void TearDown() override
    {
        dp_test::dp_stop();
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

    static bool ring_contains(const std::string &part)
    {
        for (const std::string &t : dravik_test::ring_texts())
            if (t.find(part) != std::string::npos) return true;
        return false;
    }

    bool with_pixm_ = true;
};

}  // namespace ports_test
