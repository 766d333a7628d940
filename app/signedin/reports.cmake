# Sources of the analytics events, the update check and the GeoIP database update.
list(APPEND PLIMOX_SIGNEDIN_REPORT_SOURCES
  reportsinstall.cpp
  reportshooks.h reportshooks.cpp
  analytics.h analytics.cpp
  updatecheck.h updatecheck.cpp
  geoipupdater.h geoipupdater.cpp
)
# What they use besides the module's own libraries: the event lock of the locations module, the
# cached IP information of the diagnostics module, the network reply awaiters.
list(APPEND PLIMOX_SIGNEDIN_REPORT_LIBRARIES
  AppLocations AppDiagnostics Qt6::Network QCoro6::Network
)
