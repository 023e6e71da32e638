// What the flow-monitoring tests share: the encoder of the agent's records
// (nf_records.h), the data path started with flow monitoring, and flow
// definitions and monitors made through the readers.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "krnf_cache.h"
#include "krnf_flowapi.h"
#include "krnf_parser.h"
#include "nf_records.h"
#include "vmksim.h"

namespace nf_test {

// A copy in a block of exactly its size, so that a read past it is seen.
struct Exact {
    explicit Exact(const Bytes &b) : size((uint32_t)b.size()), data(new uint8_t[b.empty() ? 1 : b.size()])
    {
        if (!b.empty()) memcpy(data.get(), b.data(), b.size());
    }
    uint32_t size;
    std::unique_ptr<uint8_t[]> data;
};

// ---- The data path with flow monitoring ---------------------------------------------------------

// Started per case with 'cpus' stand-in processors; the case ends with every
// "netflow" block it took given back.
class NfTest : public ::testing::Test {
protected:
    explicit NfTest(uint32_t cpus = 4) : cpus_(cpus) {}
    void SetUp() override
    {
        cpus_before_ = vmk_NumPCPUs();
        four_ = vmksim_SetPCPUCount(cpus_);
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "flow monitoring tests", .packets = true,
                                                   .netflow = true, .check_clean = check_clean_}));
        dp_test::log_clear();
        blocks_ = kr_netflow_heap->objects;
    }
    void TearDown() override
    {
        vmksim_FailClear();
        vmksim_PCPUBindThread(0);
        if (kr_netflow_heap != nullptr) {
            EXPECT_EQ(kr_netflow_heap->objects, blocks_) << "blocks left in \"netflow\"";
        }
        dp_test::dp_stop();
        vmksim_SetPCPUCount(cpus_before_);
    }

    uint32_t cpus_;
    bool check_clean_ = true;   // the stop checks the data-path heap and the lock order
    uint32_t cpus_before_ = 1;
    bool four_ = false;
    uint32_t blocks_ = 0;
};

// A definition read from its record: a key of 'key_size' bytes at 28, a
// record of 'record_size' bytes, the first- and last-packet times at the
// given offsets (0: without the field).
inline flow_def *make_def(uint32_t record_size, uint32_t key_size, uint32_t first_at = 0, uint32_t last_at = 0)
{
    std::vector<Field> fields = {{74, 1, key_size, 28, 0}};
    if (first_at != 0) fields.push_back({174, 2, 4, first_at, 0});
    if (last_at != 0) fields.push_back({175, 2, 4, last_at, 0});
    DefWords w;
    w.key_size = key_size;
    w.record_size = record_size;
    w.non_key_fields = (uint32_t)fields.size() - 1;
    Exact rec(def_rec(w, list_rec(fields)));
    flow_def *fd = nullptr;
    EXPECT_EQ(kr_nf_flow_def_deserialize(&fd, rec.data.get(), rec.size), 0);
    return fd;
}

// A monitor for the cache layer alone (the monitor table fills these).
struct Monitor {
    Monitor(uint32_t type, uint32_t size, flow_def *fd)
    {
        memset(static_cast<void *>(&m), 0, sizeof m);
        strcpy(m.name, "mon1");
        m.cache_type = type;
        m.cache_size = size;
        m.fd = fd;
        m.active_timeout = 60;
        m.inactive_timeout = 15;
        m.permanent_timeout = 1800;
    }
    ~Monitor()
    {
        if (m.cache != nullptr) xty_cache_delete(&m.cache);
        else if (m.fd != nullptr) flow_def_delete(&m.fd);
    }
    kr_nf_mont_t m;
};

// Writes a 4-byte word key 'k' (and zeros after it, up to the key's words).
inline void set_key(xty_cache_entry_t *e, uint32_t k, uint32_t key_size)
{
    memset(xty_entry_key(e), 0, key_size);
    memcpy(xty_entry_key(e), &k, key_size < 4 ? key_size : 4);
}

}  // namespace nf_test
