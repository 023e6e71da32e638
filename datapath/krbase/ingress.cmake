# The frame path's ingress stage joins dravik_core. Included at the end of
# the top directory, once dravik_core exists.
target_sources(dravik_core PRIVATE
  ${CMAKE_SOURCE_DIR}/datapath/krbase/krport_ingress.cpp
  ${CMAKE_SOURCE_DIR}/datapath/krbase/placeholders_ingress_neighbours.cpp)
