# The frame path's flood stage(s) join dravik_core. Included at the end
# of the top directory, once dravik_core exists.
target_sources(dravik_core PRIVATE ${CMAKE_SOURCE_DIR}/datapath/krbase/placeholders_flood.cpp)
