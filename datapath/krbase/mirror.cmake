# Mirroring (sessions, sources and destinations, the copies of the frame
# path, remote-mirroring encapsulation), the single-packet scheduling path
# and the placeholders of the ACL stage functions it calls, and the table
# dumps of the text commands join dravik_core.
# Included at the end of the top directory, once dravik_core exists.
set(_mirror ${CMAKE_SOURCE_DIR}/datapath/krbase)
target_sources(dravik_core PRIVATE
  ${_mirror}/krspan.cpp ${_mirror}/krspan_ports.cpp ${_mirror}/krspan_copy.cpp ${_mirror}/krspan_erspan.cpp
  ${_mirror}/krsched_single.cpp ${_mirror}/krdump.cpp
  ${_mirror}/placeholders_acl.cpp)
