# End-to-end tests drive the real application binary under Xvfb, a private session bus and a window
# manager; they share fixed loopback ports and so run one at a time.
target_link_libraries(${target} PRIVATE PkgConfig::X11 PkgConfig::GIO)
target_compile_definitions(${target} PRIVATE
  TAMLO_APP_BINARY="$<TARGET_FILE:tamlo-desktop>"
  TAMLO_TEST_ORIGIN="${TAMLO_WEB_ORIGIN}"
  TAMLO_E2E_ARTIFACTS="${PROJECT_BINARY_DIR}/e2e-artifacts")
add_dependencies(${target} tamlo-desktop)
set_property(DIRECTORY APPEND PROPERTY TAMLO_TEST_PROPERTIES_e2e RUN_SERIAL TRUE TIMEOUT 120)
