# The frame path's flood stage, its list work and the destination decision
# join dravik_core. Included at the end of the top directory, once dravik_core
# exists.
target_sources(dravik_core PRIVATE
  ${CMAKE_SOURCE_DIR}/datapath/krbase/krflood.cpp
  ${CMAKE_SOURCE_DIR}/datapath/krbase/krflood_dest.cpp
  ${CMAKE_SOURCE_DIR}/datapath/krbase/placeholders_flood_neighbours.cpp)
