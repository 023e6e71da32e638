# The port VLANs (private-VLAN ports, VLAN forwarding states, native and trunk
# VLANs, system VLANs) join the module's code. Included at the end of the top
# directory, once dravik_core exists.
set(_portvlans ${CMAKE_SOURCE_DIR}/datapath/krbase)
target_sources(dravik_core PRIVATE
  ${_portvlans}/krport_pvlan.cpp ${_portvlans}/krport_cbl.cpp ${_portvlans}/krport_vlan.cpp
  ${_portvlans}/krport_sysvlan.cpp)
