# The switch and host texts, the port profiles and the port VLAN programming
# join the module's code. Included at the end of the top directory, once
# dravik_core exists.
set(_sd ${CMAKE_SOURCE_DIR}/datapath/krbase)
target_sources(dravik_core PRIVATE ${_sd}/krswitchdata.cpp ${_sd}/krprofile.cpp ${_sd}/krswitch_vlan.cpp)
