#!/usr/bin/env python3
"""Writes the seeds of vxlan_msgs_fuzz (tests/fuzz/corpus/vxlan): for each
supervisor message the MAC-distribution agent and the bridge-domain handlers
decode, its record with every field once, after the byte that picks the
handler (0 the update answer, 1 the version publish, 2 and 3 the clear-stale
notices, 4 the bridge-domain and 5 the segment configuration, 6 and 7 the
remote VTEPs, 8 and 9 the MAC pushes).

    tests/fuzz/make_vxlan_seeds.py [OUTDIR]
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_codec_seeds as mcs  # noqa: E402

MESSAGES = [
    (0, "rix_agents_mac_update_rsp_t", 32),
    (1, "rix_agents_swbd_version_publish_pld_t", 32),
    (2, "rix_agents_swbd_clear_stale_entries_notify_t", 32),
    (3, "rix_agents_swbd_clear_stale_entries_notify_t", 32),
    (4, "rix_agents_bd_config_payld_t", 16),
    (5, "rix_agents_seg_bd_config_payld_t", 16),
    (6, "rix_agents_swbd_vtep_update_req_t", 32),
    (7, "rix_agents_swbd_vtep_update_req_t", 32),
    (8, "rix_agents_mac_update_t", 32),
    (9, "rix_agents_mac_update_t", 32),
]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus", "vxlan")
    os.makedirs(out, exist_ok=True)
    fams = {}
    for name in mcs.FAMILIES:
        folder = mcs.FLOW_TABLES if name == "kr_nf" else mcs.TABLES
        fam = mcs.gen_codecs.parse_file(os.path.join(folder, name + ".tbl"))
        fams[fam.name] = fam
    records = mcs.gen_codecs.resolve(fams)
    for pick, name, width in MESSAGES:
        with open(os.path.join(out, "%d-%s" % (pick, name)), "wb") as f:
            f.write(bytes([pick]) + mcs.encode(records, records[name], width))


if __name__ == "__main__":
    main()
