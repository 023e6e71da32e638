# The frame path's egress setup, destination-MAC rewrite and egress list
# stages join dravik_core. Included at the end of the top directory, once
# dravik_core exists.
target_sources(dravik_core PRIVATE
  ${CMAKE_SOURCE_DIR}/datapath/krbase/krport_egress_list.cpp
  ${CMAKE_SOURCE_DIR}/datapath/krbase/placeholders_egress_list_neighbours.cpp)
