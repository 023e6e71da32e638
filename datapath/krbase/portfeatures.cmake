# A port's link settings, counters and rates, port security and feature
# switches, the port-channel table's operations and load balancing join the
# module's code; the placeholders of the neighbours they call join the
# placeholder library. Included at the end of the top directory, once
# dravik_core exists.
set(_pf ${CMAKE_SOURCE_DIR}/datapath/krbase)
target_sources(dravik_core PRIVATE
  ${_pf}/krport_link.cpp ${_pf}/krport_stats.cpp ${_pf}/krport_sec.cpp ${_pf}/krportchannel.cpp
  ${_pf}/krpc_loadbal.cpp)
target_sources(kr_dp_placeholders PRIVATE ${_pf}/placeholders_port_feat.cpp)
