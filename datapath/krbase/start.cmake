# The data path's start and stop joins the module's code. Included at the end
# of the top directory, once dravik_core exists.
set(_start ${CMAKE_SOURCE_DIR}/datapath/krbase)
target_sources(dravik_core PRIVATE ${_start}/krdatapath.cpp)
