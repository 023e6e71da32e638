#!/usr/bin/env bash
# Fuzzes the decoders of frames and records from outside that CI fuzzes as one
# step: the TLV decoder (each header width), the message codecs, the frame decoders with the
# scheduler, the supervisor-bound wrapping, the agent's AIPC and MTS receive path, the
# policy-download messages, the parse of a port's stored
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
# downloaded class maps and the uplink queue operations' buffers, for SECONDS each (per width for the TLV decoder).
# One build of the fuzz tree serves every target; then the targets run side
# by side, one a processor, each with its log in the build folder
# (fuzz-TARGET.log), shown only when it finds something. Exits non-zero when
# any target found something (see fuzz.sh), once all have run.
#   tests/fuzz/run.sh [SECONDS, default 30]
#   tests/fuzz/run.sh --list     names the targets, one a line
# KR_FUZZ_BUILD names the build folder (default build-fuzz), KR_FUZZ_JOBS how
# many targets run at once (default: the processors). With KR_STAGE_LOG set,
# appends "stage<TAB>seconds" for the build and the fuzzing to that file.
set -euo pipefail
targets=(tlv codecs frames dbus aipc pdl pod switchtext podrec srgssh evb lacp lacpmsg spanmsg hcuts ipsnoop arp dhcp nfserial nfconf nfshow nfexport sdp lanyx vsim overlay tunnel l3lisp tso vnethdr lisp vxlan aclses aclagent qosagent qosclass qosqueue)
if [ "${1:-}" = --list ]; then printf '%s\n' "${targets[@]}"; exit 0; fi
secs=${1:-30}
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../.."
out=${KR_FUZZ_BUILD:-build-fuzz}
jobs=${KR_FUZZ_JOBS:-$(nproc)}
stage_done() { [ -z "${KR_STAGE_LOG:-}" ] || printf '%s\t%s\n' "$1" $((SECONDS - $2)) >> "$KR_STAGE_LOG"; }

t0=$SECONDS
echo "--- building the ${#targets[@]} fuzz targets (log: $out/build.log)"
"$here/fuzz.sh" --build "${targets[@]}"
stage_done "fuzz build" "$t0"

# Fuzzes one target into its log; one line when it is done, the log's end
# too when it found something.
one() {
  local target=$1 log=$out/fuzz-$1.log t=$SECONDS
  if KR_FUZZ_BUILT=1 "$here/fuzz.sh" "$target" "$secs" > "$log" 2>&1; then
    echo "fuzz $target: $((SECONDS - t)) s, $(grep -E '^Done' "$log" | tr '\n' ' ')"
    return 0
  fi
  { tail -n 80 "$log"; echo "fuzzing $target found a fault (log: $log)"; } > "$log.tail"
  echo "fuzz $target: FOUND A FAULT after $((SECONDS - t)) s (log: $log)"
  return 1
}
export -f one
export here out secs
t0=$SECONDS
echo "--- fuzzing for ${secs} s each, ${jobs} at once"
rm -f "$out"/fuzz-*.log.tail
status=0
# The TLV target runs one width after the other, so it starts first.
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'one "$1"' _ {} || status=$?
stage_done "fuzz ${#targets[@]} targets" "$t0"
if [ "$status" != 0 ]; then
  cat "$out"/fuzz-*.log.tail >&2 || true
  echo "tests/fuzz/run.sh: a fuzz target found a fault" >&2
  exit 1
fi
