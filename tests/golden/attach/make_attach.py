#!/usr/bin/env python3
# Writes the attach and detach records (notification 2) the port state tests
# expect, field by field with struct, from the values those tests give the
# switch: one <name>.hex per record, 16 bytes a line. Run it from anywhere;
# the files land beside it.
import os
import struct

HOST_UUID = b"4c4c4544-0042-3510-8052-b7c04f4e3132"
SWITCH_UUID = b"50 2b 7c 3a 91 0e 4d 6f-a8 12 3c 5e 7d 9b 0a 11"
VM_UUID = b"4211a8c2-5e7f-4c1d-b9a0-3e6f2d8c7b15"


def record(op, uuid_type, param1, param2, ds_port, port_index, pc_ltl, mac, kind, nic, segment, uuid, name,
           profile):
    rec = struct.pack("<BBBBB3xIII6sBBI48s64s48s81s", op, uuid_type, 2, param1, param2, ds_port, port_index,
                      pc_ltl, bytes(mac), kind, nic, segment, uuid, name, SWITCH_UUID, profile)
    rec += bytes(184)   # the port's 23 counters: a port that carried nothing
    assert len(rec) == 457
    return rec


def mac(text):
    return bytes(int(b, 16) for b in text.split(":"))


RECORDS = {
    # Attach records (operation 1) of a host kernel NIC, a service-console NIC,
    # a virtual machine's NIC (its adapter number cut from the name) and an uplink.
    "attach_vmk3": record(1, 2, 1, 3, 1003, 0, 0, mac("00:50:56:6a:00:03"), 2, 3, 0, HOST_UUID, b"vmk3",
                          b"pg-management"),
    "attach_vswif0": record(1, 2, 1, 3, 1010, 1, 0, mac("00:50:56:6a:00:10"), 3, 0, 0, HOST_UUID, b"vswif0",
                            b"pg-console"),
    "attach_web01_eth1": record(1, 1, 1, 3, 1101, 2, 0, mac("00:50:56:8a:01:01"), 4, 1, 0, VM_UUID, b"web01",
                                b"pg-web"),
    "attach_vmnic2": record(1, 2, 1, 0, 0, 2, 0, mac("00:1b:21:0a:0b:02"), 1, 0xFF, 0, HOST_UUID, b"vmnic2",
                            b"pg-uplinks"),
    # Detach records (operation 2): the same ports leaving.
    "detach_vswif0": record(2, 2, 0, 0, 0, 1, 0, mac("00:50:56:6a:00:10"), 3, 0, 0, HOST_UUID, b"vswif0",
                            b"pg-console"),
    "detach_web01_eth1": record(2, 1, 0, 0, 0, 2, 0, mac("00:50:56:8a:01:01"), 4, 0, 0, VM_UUID, b"web01.eth1",
                                b"pg-web"),
    "detach_vmnic2": record(2, 2, 0, 0, 0, 2, 0, mac("00:1b:21:0a:0b:02"), 1, 0, 0, HOST_UUID, b"vmnic2",
                            b"pg-uplinks"),
}

here = os.path.dirname(os.path.abspath(__file__))
for name, rec in RECORDS.items():
    with open(os.path.join(here, name + ".hex"), "w") as f:
        for i in range(0, len(rec), 16):
            f.write(rec[i:i + 16].hex() + "\n")
