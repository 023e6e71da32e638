# The frame path's egress stage joins dravik_core. Included at the end of the
# top directory, once dravik_core exists.
target_sources(dravik_core PRIVATE
  ${CMAKE_SOURCE_DIR}/datapath/krbase/krport_egress.cpp
  ${CMAKE_SOURCE_DIR}/datapath/krbase/krport_pvlan_egress.cpp)
