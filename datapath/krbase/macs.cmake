# The MAC table, learning and aging, the bridge-domain table, its creation,
# ports and designated receiver, the forwarding-entry operations and the
# private-VLAN table join the module's code; the placeholders of the Parts they
# call that are not built yet join the placeholder library. Included at the
# end of the top directory, once dravik_core exists.
set(_macs ${CMAKE_SOURCE_DIR}/datapath/krbase)
target_sources(dravik_core PRIVATE
  ${_macs}/if_bridge_rt.cpp ${_macs}/krl2table.cpp ${_macs}/krl2table_macd.cpp ${_macs}/krl2mcasttable.cpp ${_macs}/krl2_ports.cpp ${_macs}/krbd.cpp
  ${_macs}/krbd_create.cpp ${_macs}/krbd_ports.cpp ${_macs}/krbd_segment.cpp ${_macs}/krpvlan.cpp ${_macs}/krbd_vdp.cpp
  ${_macs}/krbd_multimac.cpp ${_macs}/krbd_multimac_clean.cpp)
target_sources(kr_dp_placeholders PRIVATE
  ${_macs}/placeholders_control.cpp)
