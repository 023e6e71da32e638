#!/usr/bin/env bash
# Fuzzes the decoders of frames and records from outside that CI fuzzes as one
# step: the TLV decoder (each header width), the frame decoders with the
# scheduler, the supervisor-bound wrapping, the parse of a port's stored
# opaque data, the supervisor's switch and host texts, the records that move with a port,
# the SRG file and SSH key decoders, the ECP reassembly, the LACP protocol's
# received PDUs, the LACP agent's and the SPAN agent's supervisor messages, the readers of the classifier's pieces, the buffers of IP
# snooping's, the ARP cache's, the service data path's, the zone operations', the overlay's, the LISP configuration's and the map cache's operations, ARP
# input's frames, the lanyx frames service nodes send back, DHCP messages through option 82, the tunnel frames other hosts send, layer-3 LISP frames through
# the encapsulation and decapsulation, the software segmentation of large TCP frames, the virtio-net
# header of a TAP device's frames, flow monitoring's readers
# of serialised flow records, its session records with the build programs they
# carry and the buffers of its show and aging operations and the agent's walk of the aged records, the supervisor
# messages of MAC distribution and bridge-domain configuration, the ACL
# download and flow-table operations, the ACL agent's download callbacks, the QoS agent's download callbacks, statistics answer and table maps, QoS classification and marking over
# downloaded class maps and the uplink queue operations' buffers, for SECONDS each (per width for the TLV decoder). Exits non-zero on the first finding (see fuzz.sh).
#   tests/fuzz/run.sh [SECONDS, default 30]
#   tests/fuzz/run.sh --list     names the targets, one a line
# KR_FUZZ_BUILD names the build folder (default build-fuzz).
set -euo pipefail
targets=(tlv frames dbus pod switchtext podrec srgssh evb lacp lacpmsg spanmsg hcuts ipsnoop arp dhcp nfserial nfconf nfshow nfexport sdp lanyx vsim overlay tunnel l3lisp tso vnethdr lisp vxlan aclses aclagent qosagent qosclass qosqueue)
if [ "${1:-}" = --list ]; then printf '%s\n' "${targets[@]}"; exit 0; fi
secs=${1:-30}
for target in "${targets[@]}"; do
    "$(dirname "$0")/fuzz.sh" "$target" "$secs"
done
