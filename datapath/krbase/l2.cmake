# The layer-2 lookup stage, its loop-detection exemptions and overlay source
# learning join the module's code; the placeholders of the neighbours it calls
# that are not built yet join the placeholder library. Included at the end of
# the top directory, once dravik_core exists.
set(_l2 ${CMAKE_SOURCE_DIR}/datapath/krbase)
target_sources(dravik_core PRIVATE ${_l2}/krl2_lookup.cpp ${_l2}/krl2_loop.cpp)
target_sources(kr_dp_placeholders PRIVATE ${_l2}/placeholders_l2_neighbours.cpp)
