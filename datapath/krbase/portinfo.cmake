# The port information record, the whole-port configuration apply, the
# per-port stored data, the in-band uplinks and the iSCSI pinning join the
# module's code. Included at the end of the top directory, once dravik_core
# exists.
set(_pi ${CMAKE_SOURCE_DIR}/datapath/krbase)
target_sources(dravik_core PRIVATE ${_pi}/krport_info.cpp ${_pi}/krport_data.cpp ${_pi}/krport_iscsi.cpp
                                   ${_pi}/krport_config.cpp ${_pi}/krport_inband.cpp)
