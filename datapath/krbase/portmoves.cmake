# Port-channel membership changes, sub-group pinning and re-pinning of
# virtual ports, a port's MAC addresses and MAC moves, and the per-port
# VLAN-to-segment maps join the module's code. Included at the end of the top
# directory, once dravik_core exists.
set(_pm ${CMAKE_SOURCE_DIR}/datapath/krbase)
target_sources(dravik_core PRIVATE
  ${_pm}/krpc_members.cpp ${_pm}/krpc_pinning.cpp ${_pm}/krpc_repin.cpp ${_pm}/krport_macmove.cpp
  ${_pm}/krport_segmap.cpp)
