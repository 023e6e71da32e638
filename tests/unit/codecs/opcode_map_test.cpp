// The agent message family's opcode map: named opcodes agree with their
// rows, lookups find directions, SAPs and records.
#include "rix_agents_opcodes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Ties three things together for a sample of opcodes: the constant's number, the row the lookup
// returns for it, and the name stored in that row. A renumbered constant or a row with the wrong
// name fails here.
TEST(OpcodeMap, NamedOpcodesHaveTheirRows)
{
    struct Case {
        uint32_t opcode;
        const char *name;
    };
    // Each name is spelled out again as text because the constant itself expands to its number,
    // which carries no name to compare.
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
        // The ASSERT forms stop the whole test before a null pointer is used. The row must exist
        // before its name is read, and the name must be non-null before it is compared as a
        // string.
        ASSERT_NE(nullptr, row);
        ASSERT_NE(nullptr, row->name);
        EXPECT_EQ(std::string(c.name), row->name);
    }
    // A row may have a null name, so the comparison adds 1 for a named row and 0 for an unnamed
    // one. Adding or removing a named row means changing the 24 below as well.
    size_t named = 0;
    for (size_t i = 0; i < rix_agents_opcodes_len; i++) named += rix_agents_opcodes[i].name != nullptr;
    EXPECT_EQ(24u, named) << "every opcode the system names has a constant";
}

// Uses literal numbers rather than constants, so the expected rows stay fixed even if a constant
// changes.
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
    // A null reply is a valid row, so callers have to test it before use. The same holds for the
    // request of 148554 below.
    EXPECT_EQ(nullptr, lacp->reply);

    const rix_agents_opcode_t *get_vtep = rix_agents_opcode_find(148554);
    ASSERT_NE(nullptr, get_vtep);
    EXPECT_EQ(nullptr, get_vtep->request) << "a request without payload";

    // Unknown opcodes must give null, not a neighbouring row: 148497 falls between 148496 and
    // 148498, which both have rows.
    EXPECT_EQ(nullptr, rix_agents_opcode_find(148497));
    EXPECT_EQ(nullptr, rix_agents_opcode_find(0));
    EXPECT_EQ(nullptr, rix_agents_opcode_find(999999));
}

}   // namespace

#include "rix_agents_bd_codecs.h"
#include "rix_agents_dist_codecs.h"
#include "rix_agents_mac_codecs.h"
#include "rix_agents_vtep_codecs.h"
#include "rix_agents_evb_codecs.h"
#include "rix_agents_ha_codecs.h"
#include "rix_agents_hulvey_codecs.h"
#include "rix_agents_igmp_codecs.h"
#include "rix_agents_lacp_codecs.h"
#include "rix_agents_port_codecs.h"
#include "rix_agents_span_codecs.h"

namespace {

// Searches the catalogues one after another for an entry with this type name. The type must not be
// null, since a std::string is built from it.
bool has_codec(const char *type)
{
    // Pairs each catalogue with its own length, as the arrays differ in size. A new codec family
    // has to be added here, or its records count as having no codec.
    const struct {
        const kr_codec_desc_t *records;
        uint32_t n;
    } families[] = {{rix_agents_mac_codec_catalogue, rix_agents_mac_codec_catalogue_len},
                    {rix_agents_bd_codec_catalogue, rix_agents_bd_codec_catalogue_len},
                    {rix_agents_vtep_codec_catalogue, rix_agents_vtep_codec_catalogue_len},
                    {rix_agents_dist_codec_catalogue, rix_agents_dist_codec_catalogue_len},
                    {rix_agents_port_codec_catalogue, rix_agents_port_codec_catalogue_len},
                    {rix_agents_lacp_codec_catalogue, rix_agents_lacp_codec_catalogue_len},
                    {rix_agents_igmp_codec_catalogue, rix_agents_igmp_codec_catalogue_len},
                    {rix_agents_span_codec_catalogue, rix_agents_span_codec_catalogue_len},
                    {rix_agents_hulvey_codec_catalogue, rix_agents_hulvey_codec_catalogue_len},
                    {rix_agents_evb_codec_catalogue, rix_agents_evb_codec_catalogue_len},
                    {rix_agents_ha_codec_catalogue, rix_agents_ha_codec_catalogue_len}};
    for (const auto &f : families)
        for (uint32_t i = 0; i < f.n; i++)
            if (std::string(type) == f.records[i].type_name && f.records[i].to_struct != nullptr) return true;
    // Also reached when the name is listed but its to_struct is null, so an entry without that
    // function doesn't count as a codec.
    return false;
}

// Every record that the map names for the MAC table, bridge-domain, VTEP and
// distributed table opcodes has a codec set under that name.
TEST(OpcodeMap, RecordsOfTheLayer2AndVxlanOpcodesHaveCodecs)
{
    // Only opcodes with a request record belong in this list, because the request is passed to
    // has_codec without a null check. That is why 148554, whose request is null, is handled after
    // the loop.
    const uint32_t opcodes[] = {21597,  25605,  148496, 148498, 148499, 148500, 148503, 148514, 148516,
                                148520, 148537, 148538, 148552, 148553, 148557, 148558, 148559, 148560,
                                148561, 148562, 148563, 148564, 148565, 148566, 284674};
    for (uint32_t op : opcodes) {
        SCOPED_TRACE(op);
        const rix_agents_opcode_t *row = rix_agents_opcode_find(op);
        ASSERT_NE(nullptr, row);
        EXPECT_TRUE(has_codec(row->request)) << row->request;
        // The reply is optional, so only a non-null one is looked up.
        if (row->reply != nullptr) {
            EXPECT_TRUE(has_codec(row->reply)) << row->reply;
        }
    }
    const rix_agents_opcode_t *vtep_read = rix_agents_opcode_find(148554);
    ASSERT_NE(nullptr, vtep_read);
    ASSERT_NE(nullptr, vtep_read->reply);
    EXPECT_TRUE(has_codec(vtep_read->reply)) << vtep_read->reply;
}

// Every single record type that the map names for the port, LACP, IGMP, SPAN,
// hulvey and EVB opcodes has a codec set (the joined messages have
// hand-written ones, tested with their records).
TEST(OpcodeMap, RecordsOfTheAgentOpcodesHaveCodecs)
{
    const uint32_t opcodes[] = {34826,  34832,  34833,  34834,  148491, 148493, 148494, 148495, 148501,
                                148502, 148510, 148515, 148522, 148523, 148524, 148525, 148526, 148527,
                                148528, 148530, 233473, 233474, 285698, 285699};
    // Counts the names really looked up, since the loop below may skip some.
    uint32_t checked = 0;
    for (uint32_t op : opcodes) {
        SCOPED_TRACE(op);
        const rix_agents_opcode_t *row = rix_agents_opcode_find(op);
        ASSERT_NE(nullptr, row);
        for (const char *name : {row->request, row->reply}) {
            // The null test has to come first, as it keeps std::string from being built on a null
            // pointer. A name containing a space denotes a joined message and is skipped.
            if (name == nullptr || std::string(name).find(' ') != std::string::npos) continue;
            EXPECT_TRUE(has_codec(name)) << name;
            checked++;
        }
    }
    // Keeps the test from passing because nearly everything was skipped. The 24 opcodes offer at
    // most 48 names, and at least 21 must have been looked up.
    EXPECT_GT(checked, 20u);
}

}   // namespace
