# Sources of the push channel, the client init data and the signed-in services start.
list(APPEND PLIMOX_SIGNEDIN_PUSH_SOURCES
  pushinstall.cpp
)
