// A policy node from the supervisor peer's item, in each layout, decoded by
// the agent's codecs into the record its size walk sized, staged on a running
// host's data path with operation 203 and read back with operation 249 after
// the commit: the image is the node's, byte for byte, as written out here
// from its layout.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "kr_qos_codecs.h"
#include "kr_qos_converters.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "qos_driver.h"
#include "running_host.h"
#include "sup_qos.h"

namespace {

using qos_driver::bytes;

class ItemsOnAHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        host_ = new krtest::running_host("qos_item_host", {"--virtual-clock"});
        ASSERT_TRUE(host_->ready()) << host_->root();
    }
    static void TearDownTestSuite()
    {
        delete host_;
        host_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_EQ(0, kr_heap_init());
        ASSERT_EQ(0, kr_agent_heap_init());
    }
    void TearDown() override
    {
        EXPECT_EQ(0u, kr_agent_heap->objects);
        kr_agent_heap_exit();
        kr_heap_exit(1);
    }
    // The node as the agent decodes it from 'item' of a layout.
    static bytes decode(const bytes &item, bool older)
    {
        const int32_t size = older ? kr_qos_policy_node_get_struct_sz_av(item.data(), int32_t(item.size()))
                                   : kr_qos_policy_node_get_struct_sz_sup1sf(item.data(), int32_t(item.size()));
        EXPECT_GE(size, 76);
        if (size < 76) return {};
        bytes rec(size, 0);
        auto *p = reinterpret_cast<kr_qos_policy_node_t *>(rec.data());
        const uint32_t rc = older ? kr_qos_policy_node_to_struct_av(&p, item.data(), int32_t(item.size()), 1)
                                  : kr_qos_policy_node_to_struct(&p, item.data(), int32_t(item.size()), 1);
        EXPECT_EQ(rc, 0u);
        return rec;
    }
    static krtest::running_host *host_;
};
krtest::running_host *ItemsOnAHost::host_ = nullptr;

TEST_F(ItemsOnAHost, ADecodedNodeReadsBackAsItsImage)
{
    // A class map: a packet-length filter of two ranges and a CoS filter.
    sup_qos::filter len = sup_qos::ranges(8, {{64, 128}, {1000, 1500}});
    len.value = 11;
    sup_qos::filter cos = sup_qos::cos(0x28);
    cos.value = 12;
    cos.negate = 1;
    bytes cos_image = qos_driver::cos_filter(12, 0x28);
    cos_image[4] = 1;
    const bytes cm_image = qos_driver::classmap(1, {qos_driver::range_filter(8, {{64, 128}, {1000, 1500}}, 11), cos_image});
    // A policer with its conform set action.
    sup_qos::policer_cfg pol;
    pol.cir = 10;
    pol.pir = 20;
    pol.bc = 20000;
    pol.be = 40000;
    pol.rate_unit = 1;
    pol.burst_unit = 3;
    pol.flags = 0x09;
    pol.block = qos_driver::mark_action(0, 46);
    qos_driver::policer_cfg pimg;
    pimg.cir = 10;
    pimg.pir = 20;
    pimg.bc = 20000;
    pimg.be = 40000;
    pimg.rate_unit = 1;
    pimg.burst_unit = 3;
    pimg.flags = 0x09;
    pimg.conform = qos_driver::mark_action(0, 46);
    const bytes pol_image = qos_driver::policer(pimg);

    struct Case {
        const char *name;
        bytes item;
        bool older;
        bytes image;
    };
    const Case cases[] = {
        {"class map, current layout", sup_qos::classmap_node(1, {len, cos}), false, cm_image},
        {"class map, older layout", sup_qos::classmap_node_av(1, {len, cos}), true, cm_image},
        {"policer, current layout", sup_qos::policer_node(pol), false, pol_image},
        {"policer, older layout", sup_qos::policer_node_av(pol), true, pol_image},
    };
    qos_driver::channel ch;
    ASSERT_TRUE(ch.ok());
    uint32_t id = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bytes node = decode(c.item, c.older);
        ASSERT_FALSE(node.empty());
        ASSERT_EQ(ch.open(1, 0), 0u);
        ASSERT_EQ(ch.add_node(1, id, 0, node), 0u);
        ASSERT_EQ(ch.commit(1).status, 0u);
        bytes back;
        ASSERT_EQ(ch.get_pnode(id, 512, &back), 0u);
        EXPECT_EQ(back, c.image);
        id++;
    }
}

}  // namespace
