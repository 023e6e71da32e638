#!/usr/bin/env bash
# Builds one fuzz target with clang (the fuzzer's coverage, AddressSanitizer
# and UndefinedBehaviorSanitizer) and fuzzes it for a bounded time from its
# seeds. Exits non-zero on a finding (a crash, a sanitizer report, a leak, or
# what the target checks after every input: a packet, context or heap block
# not given back); the input is kept as <build>/crash-<name>-*.
#   tests/fuzz/fuzz.sh TARGET [seconds, default 30]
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
#           and cyclic, over the real data path
#   aclagent the ACL agent's download callbacks over the supervisor's records
#   qosagent the QoS agent's download callbacks, statistics answer and table maps
#           and its statistics answer
#   qosqueue the uplink queue operations' buffers (queues, counters, rates,
#           port-channel members, the fair-queuing tick, the instances'
#           statistics), over the real data path
#   aclses  the ACL download operations (sessions, pieces, instances, VLAN
#           access lists, statistics) and the flow table's requests and
#           cookies, over the real data path
# The TLV and codec targets are a handful of sources built directly; the others
# are targets of a build of the whole tree with KR_FUZZ on (<build>/frames).
# KR_FUZZ_BUILD names the build folder (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/../.."
usage="usage: tests/fuzz/fuzz.sh tlv|codecs|frames|dbus|aipc|pdl|pod|podrec|srgssh|switchtext|evb|lacp|lacpmsg|spanmsg|hcuts|ipsnoop|arp|nfserial|nfconf|nfshow|nfexport|sdp|lanyx|vsim|overlay|tunnel|l3lisp|tso|vnethdr|lisp|vxlan|aclses|aclagent|qosagent|qosclass|qosqueue [SECONDS]"
target=${1:?$usage}
secs=${2:-30}
out=${KR_FUZZ_BUILD:-build-fuzz}
mkdir -p "$out"

# Builds "$out/$1" from the sources and flags that follow.
build_direct() {
    local bin=$1
    shift
    clang++ -std=c++20 -O1 -g -Wall -Wextra -fno-omit-frame-pointer \
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all "$@" -o "$out/$bin" -lpthread
}

# Builds the CMake target $1 in the tree's fuzz build.
build_in_tree() {
    local flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
    cmake -S . -B "$out/frames" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKR_FUZZ=ON -DKR_BUILD_BENCH=OFF \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
        -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
    cmake --build "$out/frames" --target "$1" -j "$(nproc)" >/dev/null
}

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

tlv_srcs=(utils/libtlv/lib/*.cpp infra/utils/krheap.cpp dpa/userspace/kr_platform_user.cpp
          dpa/userspace/kr_function_trace.cpp)
case "$target" in
tlv)
    build_direct tlv_decode_fuzz -Iinclude -Iutils/libtlv/lib tests/fuzz/tlv_decode_fuzz.cpp \
        tests/fuzz/fuzz_standins.cpp "${tlv_srcs[@]}"
    for width in 16 32; do
        rm -rf "$work/new" && mkdir -p "$work/new"
        KR_FUZZ_WIDTH=$width fuzz "$out/tlv_decode_fuzz" "the ${width}-bit decoder" "$width" -- \
            "tests/fuzz/corpus/tlv$width"
    done
    ;;
codecs)
    # The committed generator output, which a test keeps equal to the tables;
    # the flow family with the parts of the flow library its decoders build.
    lib=platform/mantaro/rix_mgr/librixagents
    nf=dpa/kr_netflow
    build_direct codecs_decode_fuzz -Iinclude -Iutils/libtlv/lib -I"$lib" -I"$lib"/generated -Itests/unit/codecs \
        -Iinfra/aipc-uspace -Idpa/base/runtime -Ifeature/acllog/lib -I"$nf" -I"$nf"/generated -I"$nf"/fieldlist -I"$nf"/catalogue \
        tests/fuzz/codecs_decode_fuzz.cpp tests/fuzz/codecs_fuzz_standins.cpp tests/fuzz/fuzz_standins.cpp \
        "$lib"/generated/*.cpp "$lib"/kr_codec_set.cpp "$lib"/rix_agents_converters.cpp "$lib"/kr_qos_converters.cpp \
        "$lib"/rix_agents_lists.cpp feature/acllog/lib/kr_acllog_codecs.cpp \
        "$lib"/rix_agents_varlist.cpp "$lib"/rix_agents_msg_ops.cpp "${tlv_srcs[@]}" \
        "$nf"/generated/kr_nf_codecs.cpp "$nf"/kr_nf_converters.cpp "$nf"/flow_def.cpp "$nf"/flow_def_alternate.cpp \
        "$nf"/flow_def_master.cpp "$nf"/flow_def_format.cpp "$nf"/flow_checks.cpp "$nf"/flow_field.cpp \
        "$nf"/flow_field_ops.cpp "$nf"/xty_build.cpp "$nf"/fieldlist/*.cpp "$nf"/catalogue/*.cpp ifindex/*.cpp \
        infra/utils/krlist.cpp infra/utils/krmempool.cpp
    fuzz "$out/codecs_decode_fuzz" "the message codecs" codecs -- tests/fuzz/corpus/codecs
    ;;
frames)
    build_in_tree frame_decode_fuzz
    # Seeds made of the committed frame fixtures, every run.
    python3 tests/fuzz/frame_seeds.py "$work/seeds" tests/fixtures/frame_in tests/fixtures/packets tests/fixtures/lacp
    # The target checks after every input that each packet, context and
    # data-path heap block came back; the leak check per input would cost five
    # times the runs.
    fuzz "$out/frames/tests/fuzz/frame_decode_fuzz" "the frame decoders and the scheduler" frames \
        -max_len=2052 -detect_leaks=0 -- "$work/seeds"
    ;;
dbus)
    build_in_tree dbus_decap_fuzz
    python3 tests/fuzz/dbus_seeds.py "$work/seeds"
    fuzz "$out/frames/tests/fuzz/dbus_decap_fuzz" "the supervisor-bound wrapping" dbus \
        -max_len=2049 -detect_leaks=0 -- "$work/seeds"
    ;;
aipc)
    build_in_tree aipc_rcv_fuzz
    # Seeds committed, written by make_aipc_seeds.py.
    fuzz "$out/frames/tests/fuzz/aipc_rcv_fuzz" "the AIPC and MTS receive path" aipc \
        -max_len=16384 -detect_leaks=0 -- tests/fuzz/corpus/aipc
    ;;
pdl)
    build_in_tree pdl_msg_fuzz
    # Seeds committed, written by make_pdl_seeds.py.
    fuzz "$out/frames/tests/fuzz/pdl_msg_fuzz" "the policy-download message decoder" pdl -- tests/fuzz/corpus/pdl
    ;;
pod)
    build_in_tree pod_parse_fuzz
    # Seeds committed, written by make_pod_seeds.py.
    fuzz "$out/frames/tests/fuzz/pod_parse_fuzz" "the parse of a port's stored opaque data" pod \
        -max_len=2048 -- tests/fuzz/corpus/pod
    ;;
aclagent)
    build_in_tree acl_agent_fuzz
    # Seeds committed, written by make_aclagent_seeds.py.
    fuzz "$out/frames/tests/fuzz/acl_agent_fuzz" "the ACL agent's download callbacks" aclagent \
        -max_len=8192 -- tests/fuzz/corpus/aclagent
    ;;
qosagent)
    build_in_tree qos_agent_fuzz
    # Seeds committed, written by make_qosagent_seeds.py.
    fuzz "$out/frames/tests/fuzz/qos_agent_fuzz" "the QoS agent's download callbacks" qosagent \
        -max_len=8192 -- tests/fuzz/corpus/qosagent
    ;;
vxlan)
    build_in_tree vxlan_msgs_fuzz
    # Seeds committed, written by make_vxlan_seeds.py.
    fuzz "$out/frames/tests/fuzz/vxlan_msgs_fuzz" "the supervisor messages of MAC distribution" vxlan \
        -max_len=8192 -- tests/fuzz/corpus/vxlan
    ;;
podrec)
    build_in_tree podrec_fuzz
    # Seeds committed, written by make_podrec_seeds.py.
    fuzz "$out/frames/tests/fuzz/podrec_fuzz" "the records that move with a virtual port" podrec \
        -max_len=2048 -- tests/fuzz/corpus/podrec
    ;;
srgssh)
    build_in_tree srg_ssh_fuzz
    # Seeds committed, written by make_srg_ssh_seeds.py.
    fuzz "$out/frames/tests/fuzz/srg_ssh_fuzz" "the SRG file checks and the SSH key decoders" srgssh \
        -max_len=4096 -- tests/fuzz/corpus/srgssh
    ;;
switchtext)
    build_in_tree switch_text_fuzz
    # Seeds committed, one text per file after its selector byte.
    fuzz "$out/frames/tests/fuzz/switch_text_fuzz" "the switch and host texts" switchtext \
        -max_len=8192 -detect_leaks=0 -dict=tests/fuzz/switch_text.dict -- tests/fuzz/corpus/switchtext
    ;;
evb)
    build_in_tree ecp_rx_fuzz
    # Seeds committed, written by make_evb_seeds.py.
    fuzz "$out/frames/tests/fuzz/ecp_rx_fuzz" "the ECP reassembly and frames" evb \
        -max_len=8192 -- tests/fuzz/corpus/evb
    ;;
lacp)
    build_in_tree lacp_rx_fuzz
    # Seeds committed, written by make_lacp_seeds.py.
    fuzz "$out/frames/tests/fuzz/lacp_rx_fuzz" "the LACP protocol's received PDUs" lacp \
        -max_len=4096 -- tests/fuzz/corpus/lacp
    ;;
lacpmsg)
    build_in_tree lacp_msgs_fuzz
    # Seeds committed, written by make_lacpmsg_seeds.py.
    fuzz "$out/frames/tests/fuzz/lacp_msgs_fuzz" "the LACP agent's supervisor messages" lacpmsg \
        -max_len=4096 -- tests/fuzz/corpus/lacpmsg
    ;;
spanmsg)
    build_in_tree span_msgs_fuzz
    # Seeds committed, written by make_spanmsg_seeds.py.
    fuzz "$out/frames/tests/fuzz/span_msgs_fuzz" "the SPAN agent's supervisor messages" spanmsg \
        -max_len=4096 -- tests/fuzz/corpus/spanmsg
    ;;
hcuts)
    build_in_tree hcuts_read_fuzz
    # Seeds committed, written by make_hcuts_seeds.py.
    fuzz "$out/frames/tests/fuzz/hcuts_read_fuzz" "the classifier's piece readers" hcuts \
        -max_len=4096 -- tests/fuzz/corpus/hcuts
    ;;
ipsnoop)
    build_in_tree ipsnoop_ops_fuzz
    # Seeds committed, written by make_ipsnoop_seeds.py.
    fuzz "$out/frames/tests/fuzz/ipsnoop_ops_fuzz" "the buffers of IP snooping's operations" ipsnoop \
        -max_len=4096 -- tests/fuzz/corpus/ipsnoop
    ;;
arp)
    build_in_tree arp_input_fuzz
    # Seeds committed, written by make_arp_seeds.py.
    fuzz "$out/frames/tests/fuzz/arp_input_fuzz" "ARP input and the ARP cache's operations" arp \
        -max_len=2100 -- tests/fuzz/corpus/arp
    ;;
dhcp)
    build_in_tree dhcp_opts_fuzz
    # Seeds committed, written by make_dhcp_seeds.py.
    fuzz "$out/frames/tests/fuzz/dhcp_opts_fuzz" "DHCP messages through the validation and option 82" dhcp \
        -max_len=2100 -- tests/fuzz/corpus/dhcp
    ;;
nfserial)
    build_in_tree nfserial_fuzz
    # Seeds committed, written by make_nfserial_seeds.py.
    fuzz "$out/frames/tests/fuzz/nfserial_fuzz" "flow monitoring's readers of serialised records" nfserial \
        -max_len=4096 -- tests/fuzz/corpus/nfserial
    ;;
nfconf)
    build_in_tree nfconf_fuzz
    # Seeds committed, written by make_nfconf_seeds.py.
    fuzz "$out/frames/tests/fuzz/nfconf_fuzz" "flow monitoring's session records and build programs" nfconf \
        -max_len=8192 -- tests/fuzz/corpus/nfconf
    ;;
nfshow)
    build_in_tree nfshow_fuzz
    # Seeds committed, written by make_nfshow_seeds.py.
    fuzz "$out/frames/tests/fuzz/nfshow_fuzz" "the buffers of flow monitoring's show and aging operations" nfshow \
        -max_len=40000 -- tests/fuzz/corpus/nfshow
    ;;
nfexport)
    build_in_tree nf_export_fuzz
    # Seeds committed, written by make_nfexport_seeds.py.
    fuzz "$out/frames/tests/fuzz/nf_export_fuzz" "the flow-monitoring agent's walk of aged records" nfexport \
        -max_len=17000 -- tests/fuzz/corpus/nfexport
    ;;
sdp)
    build_in_tree sdp_ops_fuzz
    # Seeds committed, written by make_sdp_seeds.py.
    fuzz "$out/frames/tests/fuzz/sdp_ops_fuzz" "the buffers of the service data path's operations" sdp \
        -max_len=9000 -- tests/fuzz/corpus/sdp
    ;;
lanyx)
    build_in_tree lanyx_fuzz
    # Seeds committed, written by make_lanyx_seeds.py.
    fuzz "$out/frames/tests/fuzz/lanyx_fuzz" "the lanyx frames service nodes send back" lanyx \
        -max_len=2049 -- tests/fuzz/corpus/lanyx
    ;;
overlay)
    build_in_tree overlay_ops_fuzz
    # Seeds committed, written by make_overlay_seeds.py.
    fuzz "$out/frames/tests/fuzz/overlay_ops_fuzz" "the buffers of the overlay's operations" overlay \
        -max_len=600 -- tests/fuzz/corpus/overlay
    ;;
tunnel)
    build_in_tree tunnel_rx_fuzz
    # Seeds committed, written by make_tunnel_seeds.py.
    fuzz "$out/frames/tests/fuzz/tunnel_rx_fuzz" "the tunnel frames other hosts send" tunnel \
        -max_len=2049 -detect_leaks=0 -- tests/fuzz/corpus/tunnel
    ;;
l3lisp)
    build_in_tree l3lisp_fuzz
    # Seeds committed, written by make_l3lisp_seeds.py.
    fuzz "$out/frames/tests/fuzz/l3lisp_fuzz" "layer-3 LISP frames" l3lisp \
        -max_len=2050 -detect_leaks=0 -- tests/fuzz/corpus/l3lisp
    ;;
tso)
    build_in_tree tso_fuzz
    # Seeds committed, written by make_tso_seeds.py.
    fuzz "$out/frames/tests/fuzz/tso_fuzz" "the software segmentation" tso \
        -max_len=66000 -detect_leaks=0 -- tests/fuzz/corpus/tso
    ;;
vnethdr)
    build_in_tree vnet_hdr_fuzz
    # Seeds committed, written by make_vnethdr_seeds.py.
    fuzz "$out/frames/tests/fuzz/vnet_hdr_fuzz" "the virtio-net header of received frames" vnethdr \
        -max_len=65603 -- tests/fuzz/corpus/vnethdr
    ;;
lisp)
    build_in_tree lisp_config_fuzz
    # Seeds committed, written by make_lisp_seeds.py.
    fuzz "$out/frames/tests/fuzz/lisp_config_fuzz" "the buffers of the LISP configuration's operations" lisp \
        -max_len=2400 -- tests/fuzz/corpus/lisp
    ;;
qosclass)
    build_in_tree qos_class_fuzz
    # Seeds committed, written by make_qosclass_seeds.py.
    fuzz "$out/frames/tests/fuzz/qos_class_fuzz" "QoS classification and marking over downloaded class maps" qosclass \
        -max_len=4096 -- tests/fuzz/corpus/qosclass
    ;;
qosqueue)
    build_in_tree qos_queue_fuzz
    # Seeds committed, written by make_qosqueue_seeds.py.
    fuzz "$out/frames/tests/fuzz/qos_queue_fuzz" "the uplink queue operations' buffers" qosqueue \
        -max_len=4096 -- tests/fuzz/corpus/qosqueue
    ;;
vsim)
    build_in_tree vsim_ops_fuzz
    # Seeds committed, written by make_vsim_seeds.py.
    fuzz "$out/frames/tests/fuzz/vsim_ops_fuzz" "the buffers of the zone operations" vsim \
        -max_len=3109 -- tests/fuzz/corpus/vsim
    ;;
aclses)
    build_in_tree acl_session_fuzz
    # Seeds committed, written by make_aclses_seeds.py.
    fuzz "$out/frames/tests/fuzz/acl_session_fuzz" "the ACL download and flow-table operations" aclses \
        -max_len=8192 -- tests/fuzz/corpus/aclses
    ;;
*)
    echo "$usage" >&2
    exit 2
    ;;
esac
