# The frame path's entry: the basic parse, injected bridge-domain frames, the
# VLAN tag moves and the grouping of frames with the same decisions. Included at the end of the top directory, once
# dravik_core exists.
set(_frame_in ${CMAKE_SOURCE_DIR}/datapath/krbase)
target_sources(dravik_core PRIVATE
  ${_frame_in}/krparse.cpp ${_frame_in}/krvlan_tag.cpp ${_frame_in}/krgroup.cpp)
