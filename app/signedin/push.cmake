# Sources of the push channel, the client init data and the signed-in services start.
list(APPEND PLIMOX_SIGNEDIN_PUSH_SOURCES
  pushinstall.cpp
  pushtimers.h pushtimers.cpp
  pushsocket.h pushsocket.cpp
  pushchannelmanager.h pushchannelmanager.cpp
  signingeneration.h signingeneration.cpp
  signedinservices.h signedinservices.cpp
)
# The push channel speaks websocket; linked once the module's target exists.
cmake_language(DEFER CALL target_link_libraries AppSignedIn PUBLIC Qt6::Network Qt6::WebSockets)
