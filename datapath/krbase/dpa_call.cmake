# The call interface (device, dispatcher, operation table) and the heap and
# pool usage operations join the module's code. Included at the end of the top
# directory, once dravik_core exists.
set(_dpa_call ${CMAKE_SOURCE_DIR}/datapath/krbase)
target_sources(dravik_core PRIVATE
  ${_dpa_call}/krdpa_call.cpp ${_dpa_call}/krdpa_ops.cpp ${_dpa_call}/krmem_api.cpp)
