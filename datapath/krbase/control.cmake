# The control interfaces' notifications (registry, delivery to the agent
# through the layer-2 device module, the senders) and the in-band and
# control-channel ports join the module's code. Included at the end of the top
# directory, once dravik_core exists.
set(_control ${CMAKE_SOURCE_DIR}/datapath/krbase)
target_sources(dravik_core PRIVATE
  ${_control}/krnotify.cpp ${_control}/krnotify_senders.cpp ${_control}/krinband.cpp ${_control}/krdbus.cpp ${_control}/krpontak.cpp)
