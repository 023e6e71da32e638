# The port table, port creation and mode, the LTL maps and the host card
# record join the module's code; the placeholders of the neighbours they call
# join the placeholder library. Included at the end of the top directory,
# once dravik_core exists.
set(_ports ${CMAKE_SOURCE_DIR}/datapath/krbase)
target_sources(dravik_core PRIVATE
  ${_ports}/krporttable.cpp ${_ports}/krport_create.cpp ${_ports}/krpixmtable.cpp ${_ports}/krcard.cpp
  ${_ports}/krstun_hooks.cpp)
target_sources(kr_dp_placeholders PRIVATE
  ${_ports}/placeholders_qos.cpp ${_ports}/placeholders_netflow.cpp ${_ports}/placeholders_overlay.cpp)
