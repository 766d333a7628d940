# The push channel against the stand-in's websocket, and the signed-in services start.
plimo_add_test(tst_signedin_pushchannel
  SOURCES tst_pushchannel.cpp faketimers.h
          ${PROJECT_SOURCE_DIR}/tests/api/backendfixture.h
          ${PROJECT_SOURCE_DIR}/tests/api/backendfixture.cpp
  LIBS AppSignedIn BackendSim Qt6::WebSockets
  TIMEOUT 60)

plimo_add_test(tst_signedin_services
  SOURCES tst_signedinservices.cpp faketimers.h
          ${PROJECT_SOURCE_DIR}/tests/api/backendfixture.h
          ${PROJECT_SOURCE_DIR}/tests/api/backendfixture.cpp
  LIBS AppSignedIn BackendSim Qt6::WebSockets
  TIMEOUT 60)
