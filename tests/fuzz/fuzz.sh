#!/usr/bin/env bash
# Builds one fuzz target with clang (the fuzzer's coverage, AddressSanitizer
# and UndefinedBehaviorSanitizer) and fuzzes it for a bounded time from its
# seeds. Exits non-zero on a finding (a crash, a sanitizer report, a leak, or
# what the target checks after every input: a packet, context or heap block
# not given back); the input is kept as <build>/crash-<name>-*.
#   tests/fuzz/fuzz.sh TARGET [seconds, default 30]
#   tests/fuzz/fuzz.sh --build TARGET...   builds the targets' binaries in one
#                                         build, fuzzes nothing
# With KR_FUZZ_BUILT=1 a TARGET's binary is taken as built (run.sh builds all
# at once, then fuzzes them side by side).
# TARGET is one of
#   tlv     the TLV decoder, each header width (16, 32) for the time
#   codecs  the message codecs, the flow family's over the flow library's objects
#   frames  the frame decoders and the scheduler, over the real data path
#   dbus    the supervisor-bound wrapping, over the real data path
#   aipc    the agent's AIPC and MTS receive path
#   pdl     the policy-download message decoder
#   pod     the parse of a port's stored opaque data, over the real data path
#   podrec  the IP database, iSCSI and VXLAN records of a virtual port's state
#   srgssh  the SRG file checks and the SSH key request and answer decoders
#   switchtext  the supervisor's switch and host texts, over the real data path
#   evb     the ECP agent's reassembly of the data path's pieces and their frames, with
#           VDP's demultiplexing of the bridge's PDUs
#   lacp    the LACP protocol's handling of received PDUs, its timers, selection and bundles
#   lacpmsg the LACP agent's supervisor messages, its pending responses, link changes and offload switch
#   spanmsg the SPAN agent's supervisor messages through the configuration caches, with
#           the clean-up, port removals and data-path refusals
#   hcuts   the readers of the classifier's pieces, the lookup over a read node and the printer,
#           over the real data path
#   ipsnoop the buffers of IP snooping's operations (tags, binding export and
#           aging, the IP database's records), over the real data path
#   arp     ARP input's frames on the VLANs where it answers or learns, and the
#           buffers of the ARP cache's operations and of the IP database's
#           answers, over the real data path
#   dhcp    DHCP messages through the validation, the option walk, option 82's insertion and its
#           removal, over the real data path
#   nfserial  flow monitoring's readers of the agent's serialised flow records
#   nfconf  flow monitoring's session records, verify and commit, and the build
#           programs they carry run on a segment, over the real data path
#   nfshow  the buffers of flow monitoring's show and aging operations, over
#           the real data path
#   nfexport the flow-monitoring agent's walk of the aged records of the aging
#           poll and of notification 5 into a monitor's exporter
#   sdp     the buffers of the service data path's operations and its ARP
#           notifications, over the real data path
#   lanyx   the lanyx frames service nodes send back (outer head, version-1
#           and version-2 readers, version PDUs), through the decapsulation, the
#           version-2 reader alone, or through stage 22
#           and the flow manager's handling of responses, over the real data path
#   vsim    the buffers of the zone operations (the zone record, deletion,
#           clean-up, walk, queries, port-channel removal, member append),
#           over the real data path
#   overlay the buffers of the overlay's interface, counter and VTEP-list
#           operations, over the real data path
#   tunnel  the tunnel frames other hosts send, through stage 20, its checks
#           and learning and the decapsulation, over the real data path
#   l3lisp  layer-3 LISP frames from other sites and from LISP ports through
#           stage 8, the encapsulation and decapsulation and the scheduler,
#           over the real data path
#   tso     the software segmentation of large TCP frames, plain and
#           encapsulated, with a fuzzed MSS and MTU, over the real data path
#   vnethdr the host stand-in's reading of the virtio-net header before a
#           frame a TAP device or packet socket hands over, and the cutting
#           and checksum completion for a port without offloads
#   lisp    the buffers of the LISP configuration's and the map cache's
#           operations and the IP database's notices to the map cache, over
#           the real data path
#   vxlan   the supervisor messages of MAC distribution and of the bridge-domain
#           and segment configuration
#   qosclass QoS classification and marking over downloaded class maps, nested
#           and cyclic, and the list stage's laid-out walk against the stored
#           one, over the real data path
#   aclagent the ACL agent's download callbacks over the supervisor's records
#   qosagent the QoS agent's download callbacks, statistics answer and table maps
#           and its statistics answer
#   qosqueue the uplink queue operations' buffers (queues, counters, rates,
#           port-channel members, the fair-queuing tick, the instances'
#           statistics), over the real data path
#   aclses  the ACL download operations (sessions, pieces, instances, VLAN
#           access lists, statistics) and the flow table's requests and
#           cookies, over the real data path
# Each is a target of one build of the tree with KR_FUZZ on (<build>/frames);
# the TLV and codec targets are a handful of sources and stand-ins in it.
# KR_FUZZ_BUILD names the build folder (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/../.."
# Each target's binary, a CMake target of the fuzz tree.
declare -A binary=(
    [tlv]=tlv_decode_fuzz [codecs]=codecs_decode_fuzz [frames]=frame_decode_fuzz [dbus]=dbus_decap_fuzz
    [aipc]=aipc_rcv_fuzz [pdl]=pdl_msg_fuzz [pod]=pod_parse_fuzz [podrec]=podrec_fuzz [srgssh]=srg_ssh_fuzz
    [switchtext]=switch_text_fuzz [evb]=ecp_rx_fuzz [lacp]=lacp_rx_fuzz [lacpmsg]=lacp_msgs_fuzz
    [spanmsg]=span_msgs_fuzz [hcuts]=hcuts_read_fuzz [ipsnoop]=ipsnoop_ops_fuzz [arp]=arp_input_fuzz
    [dhcp]=dhcp_opts_fuzz [nfserial]=nfserial_fuzz [nfconf]=nfconf_fuzz [nfshow]=nfshow_fuzz
    [nfexport]=nf_export_fuzz [sdp]=sdp_ops_fuzz [lanyx]=lanyx_fuzz [vsim]=vsim_ops_fuzz
    [overlay]=overlay_ops_fuzz [tunnel]=tunnel_rx_fuzz [l3lisp]=l3lisp_fuzz [tso]=tso_fuzz
    [vnethdr]=vnet_hdr_fuzz [lisp]=lisp_config_fuzz [vxlan]=vxlan_msgs_fuzz [aclses]=acl_session_fuzz
    [aclagent]=acl_agent_fuzz [qosagent]=qos_agent_fuzz [qosclass]=qos_class_fuzz [qosqueue]=qos_queue_fuzz
)
usage="usage: tests/fuzz/fuzz.sh TARGET [SECONDS] | --build TARGET..., TARGET one of: ${!binary[*]}"
out=${KR_FUZZ_BUILD:-build-fuzz}

# Builds the fuzz tree's CMake targets named, in one build: every source is
# built once with the fuzzer's coverage and the sanitizers, whichever
# targets share it.
build_in_tree() {
    local flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
    mkdir -p "$out"
    cmake -S . -B "$out/frames" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKR_FUZZ=ON -DKR_BUILD_BENCH=OFF \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
        -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" > "$out/configure.log" 2>&1 ||
        { tail -n 30 "$out/configure.log" >&2; return 1; }
    cmake --build "$out/frames" --target "$@" -j "$(nproc)" > "$out/build.log" 2>&1 ||
        { grep -E 'error|FAILED' "$out/build.log" | head -n 30 >&2; echo "the fuzz build failed (log: $out/build.log)" >&2; return 1; }
}

# The CMake targets of the fuzz targets named; fails on an unknown one.
binaries_of() {
    local t
    for t in "$@"; do
        if [ -z "${binary[$t]:-}" ]; then
            echo "$usage" >&2
            return 2
        fi
        echo "${binary[$t]}"
    done
}

if [ "${1:-}" = --build ]; then
    shift
    [ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
    names=$(binaries_of "$@")
    # shellcheck disable=SC2086
    build_in_tree $names
    exit 0
fi
target=${1:?$usage}
secs=${2:-30}
bin_target=$(binaries_of "$target")
[ "${KR_FUZZ_BUILT:-}" = 1 ] || build_in_tree "$bin_target"
bin=$out/frames/tests/fuzz/$bin_target

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# New inputs go to a scratch folder; committed seeds stay as they are.
mkdir -p "$work/new"

# Fuzzes binary $1 for what $2 names, artifacts as crash-$3-*; the remaining
# arguments are the fuzzer's options, then "--" and the corpus folders after
# the scratch one.
fuzz() {
    local bin=$1 what=$2 name=$3
    shift 3
    local opts=()
    while [ "$1" != "--" ]; do
        opts+=("$1")
        shift
    done
    shift
    echo "== fuzzing $what for ${secs}s"
    "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 "${opts[@]}" -print_final_stats=1 \
        -artifact_prefix="$out/crash-$name-" "$work/new" "$@"
}

case "$target" in
tlv)
    for width in 16 32; do
        rm -rf "$work/new" && mkdir -p "$work/new"
        KR_FUZZ_WIDTH=$width fuzz "$bin" "the ${width}-bit decoder" "$width" -- \
            "tests/fuzz/corpus/tlv$width"
    done
    ;;
codecs)
    fuzz "$bin" "the message codecs" codecs -- tests/fuzz/corpus/codecs
    ;;
frames)
    # Seeds made of the committed frame fixtures, every run.
    python3 tests/fuzz/frame_seeds.py "$work/seeds" tests/fixtures/frame_in tests/fixtures/packets tests/fixtures/lacp
    # The target checks after every input that each packet, context and
    # data-path heap block came back; the leak check per input would cost five
    # times the runs.
    fuzz "$bin" "the frame decoders and the scheduler" frames \
        -max_len=2052 -detect_leaks=0 -- "$work/seeds"
    ;;
dbus)
    python3 tests/fuzz/dbus_seeds.py "$work/seeds"
    fuzz "$bin" "the supervisor-bound wrapping" dbus \
        -max_len=2049 -detect_leaks=0 -- "$work/seeds"
    ;;
aipc)
    # Seeds committed, written by make_aipc_seeds.py.
    fuzz "$bin" "the AIPC and MTS receive path" aipc \
        -max_len=16384 -detect_leaks=0 -- tests/fuzz/corpus/aipc
    ;;
pdl)
    # Seeds committed, written by make_pdl_seeds.py.
    fuzz "$bin" "the policy-download message decoder" pdl -- tests/fuzz/corpus/pdl
    ;;
pod)
    # Seeds committed, written by make_pod_seeds.py.
    fuzz "$bin" "the parse of a port's stored opaque data" pod \
        -max_len=2048 -- tests/fuzz/corpus/pod
    ;;
aclagent)
    # Seeds committed, written by make_aclagent_seeds.py.
    fuzz "$bin" "the ACL agent's download callbacks" aclagent \
        -max_len=8192 -- tests/fuzz/corpus/aclagent
    ;;
qosagent)
    # Seeds committed, written by make_qosagent_seeds.py.
    fuzz "$bin" "the QoS agent's download callbacks" qosagent \
        -max_len=8192 -- tests/fuzz/corpus/qosagent
    ;;
vxlan)
    # Seeds committed, written by make_vxlan_seeds.py.
    fuzz "$bin" "the supervisor messages of MAC distribution" vxlan \
        -max_len=8192 -- tests/fuzz/corpus/vxlan
    ;;
podrec)
    # Seeds committed, written by make_podrec_seeds.py.
    fuzz "$bin" "the records that move with a virtual port" podrec \
        -max_len=2048 -- tests/fuzz/corpus/podrec
    ;;
srgssh)
    # Seeds committed, written by make_srg_ssh_seeds.py.
    fuzz "$bin" "the SRG file checks and the SSH key decoders" srgssh \
        -max_len=4096 -- tests/fuzz/corpus/srgssh
    ;;
switchtext)
    # Seeds committed, one text per file after its selector byte.
    fuzz "$bin" "the switch and host texts" switchtext \
        -max_len=8192 -detect_leaks=0 -dict=tests/fuzz/switch_text.dict -- tests/fuzz/corpus/switchtext
    ;;
evb)
    # Seeds committed, written by make_evb_seeds.py.
    fuzz "$bin" "the ECP reassembly and frames" evb \
        -max_len=8192 -- tests/fuzz/corpus/evb
    ;;
lacp)
    # Seeds committed, written by make_lacp_seeds.py.
    fuzz "$bin" "the LACP protocol's received PDUs" lacp \
        -max_len=4096 -- tests/fuzz/corpus/lacp
    ;;
lacpmsg)
    # Seeds committed, written by make_lacpmsg_seeds.py.
    fuzz "$bin" "the LACP agent's supervisor messages" lacpmsg \
        -max_len=4096 -- tests/fuzz/corpus/lacpmsg
    ;;
spanmsg)
    # Seeds committed, written by make_spanmsg_seeds.py.
    fuzz "$bin" "the SPAN agent's supervisor messages" spanmsg \
        -max_len=4096 -- tests/fuzz/corpus/spanmsg
    ;;
hcuts)
    # Seeds committed, written by make_hcuts_seeds.py.
    fuzz "$bin" "the classifier's piece readers" hcuts \
        -max_len=4096 -- tests/fuzz/corpus/hcuts
    ;;
ipsnoop)
    # Seeds committed, written by make_ipsnoop_seeds.py.
    fuzz "$bin" "the buffers of IP snooping's operations" ipsnoop \
        -max_len=4096 -- tests/fuzz/corpus/ipsnoop
    ;;
arp)
    # Seeds committed, written by make_arp_seeds.py.
    fuzz "$bin" "ARP input and the ARP cache's operations" arp \
        -max_len=2100 -- tests/fuzz/corpus/arp
    ;;
dhcp)
    # Seeds committed, written by make_dhcp_seeds.py.
    fuzz "$bin" "DHCP messages through the validation and option 82" dhcp \
        -max_len=2100 -- tests/fuzz/corpus/dhcp
    ;;
nfserial)
    # Seeds committed, written by make_nfserial_seeds.py.
    fuzz "$bin" "flow monitoring's readers of serialised records" nfserial \
        -max_len=4096 -- tests/fuzz/corpus/nfserial
    ;;
nfconf)
    # Seeds committed, written by make_nfconf_seeds.py.
    fuzz "$bin" "flow monitoring's session records and build programs" nfconf \
        -max_len=8192 -- tests/fuzz/corpus/nfconf
    ;;
nfshow)
    # Seeds committed, written by make_nfshow_seeds.py.
    fuzz "$bin" "the buffers of flow monitoring's show and aging operations" nfshow \
        -max_len=40000 -- tests/fuzz/corpus/nfshow
    ;;
nfexport)
    # Seeds committed, written by make_nfexport_seeds.py.
    fuzz "$bin" "the flow-monitoring agent's walk of aged records" nfexport \
        -max_len=17000 -- tests/fuzz/corpus/nfexport
    ;;
sdp)
    # Seeds committed, written by make_sdp_seeds.py.
    fuzz "$bin" "the buffers of the service data path's operations" sdp \
        -max_len=9000 -- tests/fuzz/corpus/sdp
    ;;
lanyx)
    # Seeds committed, written by make_lanyx_seeds.py.
    fuzz "$bin" "the lanyx frames service nodes send back" lanyx \
        -max_len=2049 -- tests/fuzz/corpus/lanyx
    ;;
overlay)
    # Seeds committed, written by make_overlay_seeds.py.
    fuzz "$bin" "the buffers of the overlay's operations" overlay \
        -max_len=600 -- tests/fuzz/corpus/overlay
    ;;
tunnel)
    # Seeds committed, written by make_tunnel_seeds.py.
    fuzz "$bin" "the tunnel frames other hosts send" tunnel \
        -max_len=2049 -detect_leaks=0 -- tests/fuzz/corpus/tunnel
    ;;
l3lisp)
    # Seeds committed, written by make_l3lisp_seeds.py.
    fuzz "$bin" "layer-3 LISP frames" l3lisp \
        -max_len=2050 -detect_leaks=0 -- tests/fuzz/corpus/l3lisp
    ;;
tso)
    # Seeds committed, written by make_tso_seeds.py.
    fuzz "$bin" "the software segmentation" tso \
        -max_len=66000 -detect_leaks=0 -- tests/fuzz/corpus/tso
    ;;
vnethdr)
    # Seeds committed, written by make_vnethdr_seeds.py.
    fuzz "$bin" "the virtio-net header of received frames" vnethdr \
        -max_len=65603 -- tests/fuzz/corpus/vnethdr
    ;;
lisp)
    # Seeds committed, written by make_lisp_seeds.py.
    fuzz "$bin" "the buffers of the LISP configuration's operations" lisp \
        -max_len=2400 -- tests/fuzz/corpus/lisp
    ;;
qosclass)
    # Seeds committed, written by make_qosclass_seeds.py.
    fuzz "$bin" "QoS classification and marking over downloaded class maps" qosclass \
        -max_len=4096 -- tests/fuzz/corpus/qosclass
    ;;
qosqueue)
    # Seeds committed, written by make_qosqueue_seeds.py.
    fuzz "$bin" "the uplink queue operations' buffers" qosqueue \
        -max_len=4096 -- tests/fuzz/corpus/qosqueue
    ;;
vsim)
    # Seeds committed, written by make_vsim_seeds.py.
    fuzz "$bin" "the buffers of the zone operations" vsim \
        -max_len=3109 -- tests/fuzz/corpus/vsim
    ;;
aclses)
    # Seeds committed, written by make_aclses_seeds.py.
    fuzz "$bin" "the ACL download and flow-table operations" aclses \
        -max_len=8192 -- tests/fuzz/corpus/aclses
    ;;
*)
    echo "$usage" >&2
    exit 2
    ;;
esac
