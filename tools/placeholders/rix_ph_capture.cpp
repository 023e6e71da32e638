// PLACEHOLDER: the packet capture control, display and export commands of sorvin are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(rix_pkt_cmd_show_info, "show info")
RIX_NOT_BUILT(rix_pkt_cmd_start, "start")
RIX_NOT_BUILT(rix_pkt_cmd_suspend, "stop")
RIX_NOT_BUILT(rix_pkt_cmd_resume, "resume")
RIX_NOT_BUILT(rix_pkt_cmd_clear, "clear")
RIX_NOT_BUILT(rix_pkt_cmd_capture_size, "size capture")
RIX_NOT_BUILT(rix_pkt_cmd_buffer_size, "size buffer")
RIX_NOT_BUILT(rix_pkt_cmd_logging_control, "logging")
RIX_NOT_BUILT(rix_pkt_cmd_capture, "capture")
RIX_NOT_BUILT(rix_pkt_cmd_cancel_capture, "cancel capture")
RIX_NOT_BUILT(rix_pkt_cmd_pcap, "pcap export")
RIX_NOT_BUILT(rix_pkt_cmd_show_capture_info, "show capture info")
RIX_NOT_BUILT(rix_pkt_cmd_display, "display")
