# A port's opaque data joins the module's code. Included at the end of the
# top directory, once dravik_core exists.
target_sources(dravik_core PRIVATE ${CMAKE_SOURCE_DIR}/datapath/krbase/krpod.cpp)
target_sources(dravik_core PRIVATE ${CMAKE_SOURCE_DIR}/datapath/krbase/krpod_ipdb.cpp
                                   ${CMAKE_SOURCE_DIR}/datapath/krbase/krpod_vxlan.cpp
                                   ${CMAKE_SOURCE_DIR}/datapath/krbase/krhost_od.cpp
                                   ${CMAKE_SOURCE_DIR}/datapath/krbase/krhostdata.cpp)
