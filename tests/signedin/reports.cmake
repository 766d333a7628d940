# Analytics events, the update check and the GeoIP database update.

# Three different databases of the bundled kind for the GeoIP cases.
set(PLIMOX_TEST_GEOIP_DATABASES)
foreach(version 1 2 3)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/geoip/GeoIP2-Country-v${version}.mmdb)
  add_custom_command(OUTPUT ${output}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/make_geoip_mmdb.py ${output}
            --variant test-v${version}
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/make_geoip_mmdb.py)
  list(APPEND PLIMOX_TEST_GEOIP_DATABASES ${output})
endforeach()
add_custom_target(test_geoip_databases DEPENDS ${PLIMOX_TEST_GEOIP_DATABASES})

plimo_add_test(tst_signedin_analytics
  SOURCES tst_analytics.cpp ${PROJECT_SOURCE_DIR}/tests/api/backendfixture.h
          ${PROJECT_SOURCE_DIR}/tests/api/backendfixture.cpp
  LIBS AppSignedIn BackendSim TestFakes
  TIMEOUT 60)

plimo_add_test(tst_signedin_geoip
  SOURCES tst_geoipupdater.cpp ${PROJECT_SOURCE_DIR}/tests/api/backendfixture.h
          ${PROJECT_SOURCE_DIR}/tests/api/backendfixture.cpp
  LIBS AppSignedIn BackendSim TestFakes
  TIMEOUT 60)
add_dependencies(tst_signedin_geoip test_geoip_databases)
# A start whose application object goes in the middle of the database download.
add_executable(geoipexitprobe ${CMAKE_CURRENT_LIST_DIR}/geoipexitprobe.cpp)
target_link_libraries(geoipexitprobe PRIVATE AppSignedIn TestFakes)
set_target_properties(geoipexitprobe PROPERTIES BUILD_RPATH "${PLIMOX_BUNDLE_DIR}")
add_dependencies(tst_signedin_geoip geoipexitprobe)
target_compile_definitions(tst_signedin_geoip PRIVATE
  GEOIP_DB_V1="${CMAKE_CURRENT_BINARY_DIR}/geoip/GeoIP2-Country-v1.mmdb"
  GEOIP_DB_V2="${CMAKE_CURRENT_BINARY_DIR}/geoip/GeoIP2-Country-v2.mmdb"
  GEOIP_DB_V3="${CMAKE_CURRENT_BINARY_DIR}/geoip/GeoIP2-Country-v3.mmdb"
  GEOIP_EXIT_PROBE="$<TARGET_FILE:geoipexitprobe>")

plimo_add_test(tst_signedin_updatecheck
  SOURCES tst_updatecheck.cpp
  LIBS AppSignedIn HostCore BackendSim TestFakes OpenSSL::Crypto
  TIMEOUT 60)
