# Packet capture: the capture settings and the capture tool's operations, and
# the capture filters. Included at the end of the top directory, once
# dravik_core exists.
set(_capture ${CMAKE_SOURCE_DIR}/datapath/krbase)
target_sources(dravik_core PRIVATE ${_capture}/krpktcapture.cpp ${_capture}/krfilter.cpp)
