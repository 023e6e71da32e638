# The frame path's entry: the basic parse, injected bridge-domain frames, the
# VLAN tag moves, the grouping of frames with the same decisions and the
# scheduler's context caches. Included at the end of the top directory, once
# dravik_core exists.
set(_frame_in ${CMAKE_SOURCE_DIR}/datapath/krbase)
target_sources(dravik_core PRIVATE
  ${_frame_in}/krparse.cpp ${_frame_in}/krvlan_tag.cpp ${_frame_in}/krgroup.cpp
  ${_frame_in}/krsched_cache.cpp)
