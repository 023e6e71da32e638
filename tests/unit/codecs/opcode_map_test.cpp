// The agent message family's opcode map: named opcodes agree with their
// rows, lookups find directions, SAPs and records.
#include "rix_agents_opcodes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OpcodeMap, NamedOpcodesHaveTheirRows)
{
    struct Case {
        uint32_t opcode;
        const char *name;
    };
    const Case cases[] = {
        {MTS_OPC_RIX_AGENTS_BD_CREATE, "MTS_OPC_RIX_AGENTS_BD_CREATE"},
        {MTS_OPC_RIX_MGR_UUFB_SET, "MTS_OPC_RIX_MGR_UUFB_SET"},
        {MTS_OPC_RIX_MGR_RIX_MAC_UPDATE, "MTS_OPC_RIX_MGR_RIX_MAC_UPDATE"},
        {MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_VTEP, "MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_VTEP"},
        {MTS_OPC_VFF_SET_CONFIG, "MTS_OPC_VFF_SET_CONFIG"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const rix_agents_opcode_t *row = rix_agents_opcode_find(c.opcode);
        ASSERT_NE(nullptr, row);
        ASSERT_NE(nullptr, row->name);
        EXPECT_EQ(std::string(c.name), row->name);
    }
    size_t named = 0;
    for (size_t i = 0; i < rix_agents_opcodes_len; i++) named += rix_agents_opcodes[i].name != nullptr;
    EXPECT_EQ(24u, named) << "every opcode the system names has a constant";
}

TEST(OpcodeMap, Lookups)
{
    const rix_agents_opcode_t *mac = rix_agents_opcode_find(148558);
    ASSERT_NE(nullptr, mac);
    EXPECT_EQ(RIX_AGENTS_TO_SUPERVISOR, mac->dir);
    EXPECT_EQ(602, mac->sap);
    EXPECT_STREQ("rix_agents_mac_update_rsp_t", mac->reply);
    EXPECT_EQ(RIX_AGENTS_VXLAN, mac->agent);

    const rix_agents_opcode_t *lacp = rix_agents_opcode_find(148522);
    ASSERT_NE(nullptr, lacp);
    EXPECT_EQ(347, lacp->sap);
    EXPECT_EQ(nullptr, lacp->reply);

    const rix_agents_opcode_t *get_vtep = rix_agents_opcode_find(148554);
    ASSERT_NE(nullptr, get_vtep);
    EXPECT_EQ(nullptr, get_vtep->request) << "a request without payload";

    EXPECT_EQ(nullptr, rix_agents_opcode_find(148497));
    EXPECT_EQ(nullptr, rix_agents_opcode_find(0));
    EXPECT_EQ(nullptr, rix_agents_opcode_find(999999));
}

}   // namespace
