# dravik_core: the module's entry and exit and its debug-control table, over
# the platform layer and the data path's infrastructure library. The module's
# shared object links it whole (it holds init_module and cleanup_module).
set(_dravik ${CMAKE_CURRENT_LIST_DIR})
add_library(dravik_core STATIC ${_dravik}/dravik.cpp ${_dravik}/krdebug_control.cpp
  ${_dravik}/dravik_ports.cpp ${_dravik}/dravik_port_attrs.cpp ${_dravik}/dravik_pnicmap.cpp
  ${_dravik}/dravik_hooks.cpp ${_dravik}/dravik_helpers.cpp ${_dravik}/dravik_inject.cpp
  ${_dravik}/dravik_port_info.cpp
  ${_dravik}/dravik_port_state.cpp ${_dravik}/dravik_port_linkup.cpp ${_dravik}/dravik_port_group.cpp
  ${_dravik}/dravik_port_up.cpp ${_dravik}/dravik_port_data.cpp
  ${CMAKE_SOURCE_DIR}/mn/platform-esx/kr_platform_nic.cpp
  ${CMAKE_SOURCE_DIR}/mn/platform-esx/kr_vmk_dp_threads.cpp ${CMAKE_SOURCE_DIR}/mn/platform-esx/kr_vxlan_threads.cpp)
# The data path's headers, the infrastructure library's (through krinfra_dp)
# and the kernel API's; the headers of what a subsystem calls of its
# neighbours stay beside their callers in the subsystem folders of datapath/krbase.
target_include_directories(dravik_core PUBLIC ${CMAKE_SOURCE_DIR}/datapath/include)
target_link_libraries(dravik_core PUBLIC kr_platform_esx krinfra_dp vmkapi)
set_target_properties(dravik_core PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON LINK_INTERFACE_MULTIPLICITY 3)
