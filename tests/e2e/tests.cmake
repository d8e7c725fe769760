# End-to-end tests drive the real application binary under Xvfb, a private session bus and a window
# manager; they share fixed loopback ports and so run one at a time.
target_link_libraries(${target} PRIVATE PkgConfig::X11 PkgConfig::GIO)
target_compile_definitions(${target} PRIVATE
  TAMLO_APP_BINARY="$<TARGET_FILE:tamlo-desktop>"
  TAMLO_TEST_ORIGIN="${TAMLO_WEB_ORIGIN}"
  TAMLO_E2E_ARTIFACTS="${PROJECT_BINARY_DIR}/e2e-artifacts")
add_dependencies(${target} tamlo-desktop)
set_property(DIRECTORY APPEND PROPERTY TAMLO_TEST_PROPERTIES_e2e RUN_SERIAL TRUE TIMEOUT 120)
# The newer release that the demo test installs.
include(${CMAKE_CURRENT_LIST_DIR}/demo_release.cmake)

# tamlo-desktop-probe: the application with a probe that reports what the web view does with the
# local page (see probe/tamlo_desktop_probe.cpp), and two variants of that page whose inline script
# sends it to /app?via=script: one hashed as built, one served with the shipped page's hash.
set(probe_dir ${TAMLO_GENERATED_DIR}/e2e-probe)
file(READ ${TAMLO_GENERATED_DIR}/dist/index.html shipped_page)
string(REGEX MATCH "<script>[^<]*</script>" shipped_script "${shipped_page}")
string(REPLACE "${TAMLO_WEB_ORIGIN}/app\"" "${TAMLO_WEB_ORIGIN}/app?via=script\"" marked_script "${shipped_script}")
if(shipped_script STREQUAL "" OR marked_script STREQUAL shipped_script)
  message(FATAL_ERROR "e2e probe: the local page no longer has one inline script that goes to ${TAMLO_WEB_ORIGIN}/app")
endif()
string(REPLACE "${shipped_script}" "${marked_script}" marked_page "${shipped_page}")
file(CONFIGURE OUTPUT ${probe_dir}/hashed.html CONTENT "${marked_page}" @ONLY)
add_custom_command(
  OUTPUT ${probe_dir}/probe_assets.cpp
  COMMAND tamlo_embed_page ${probe_dir}/probe_assets.cpp tamlo_e2e_probe_assets /hashed.html ${probe_dir}/hashed.html
  DEPENDS tamlo_embed_page ${probe_dir}/hashed.html
  COMMENT "Embedding the probe's variant of the local page"
  VERBATIM)
add_executable(tamlo-desktop-probe ${CMAKE_CURRENT_LIST_DIR}/probe/tamlo_desktop_probe.cpp ${probe_dir}/probe_assets.cpp)
target_link_libraries(tamlo-desktop-probe PRIVATE tamlo_app webshell_gtk)
# Beside the application, where the shell finds its web-process extension.
set_target_properties(tamlo-desktop-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(${target} tamlo-desktop-probe)
# The tests compare the headers with the hashes the build recorded.
target_sources(${target} PRIVATE ${probe_dir}/probe_assets.cpp)
target_link_libraries(${target} PRIVATE tamlo_local_assets)
target_compile_definitions(${target} PRIVATE TAMLO_PROBE_BINARY="$<TARGET_FILE:tamlo-desktop-probe>")
