# The LACP and ECP frame hand-off and the beacons between the sub-groups of
# a port channel, with their tick, join the module's code. Included at the end
# of the top directory, once dravik_core exists.
set(_pl ${CMAKE_SOURCE_DIR}/datapath/krbase)
target_sources(dravik_core PRIVATE
  ${_pl}/krlacp.cpp ${_pl}/krlacp_pdu.cpp ${_pl}/krecp.cpp ${_pl}/krbeacon.cpp ${_pl}/krbeacon_tick.cpp)
