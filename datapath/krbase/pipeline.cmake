# The packet pipeline's contexts, header decoding, stage table, scheduler and
# its statistics join the module's code, with the placeholders of the frame
# path's Parts still to come and of IP snooping (which call into it).
# Included at the end of the top directory, once dravik_core exists.
set(_pipeline ${CMAKE_SOURCE_DIR}/datapath/krbase)
target_sources(dravik_core PRIVATE
  ${_pipeline}/krpacket.cpp ${_pipeline}/krpacket_decode.cpp ${_pipeline}/krsched.cpp
  ${_pipeline}/krsched_stats.cpp
  ${_pipeline}/placeholders_ipsnoop.cpp)
