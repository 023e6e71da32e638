# The frame path's l2 stage(s) join dravik_core. Included at the end
# of the top directory, once dravik_core exists.
target_sources(dravik_core PRIVATE ${CMAKE_SOURCE_DIR}/datapath/krbase/placeholders_l2.cpp)
