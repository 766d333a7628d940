# Sources of the analytics events, the update check and the GeoIP database update.
list(APPEND PLIMOX_SIGNEDIN_REPORT_SOURCES
  reportsinstall.cpp
)
