# The install layout test runs `cmake --install` of this build into a scratch prefix, so the
# installed targets must be built first; it validates the desktop integration files with the
# distribution's own validators.
target_sources(${target} PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/updater/support/scratch_directory.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/updater/support/subprocess.cpp)
add_dependencies(${target} tamlo-desktop)
if(TARGET webshell_web_extension)
  add_dependencies(${target} webshell_web_extension)
endif()
target_compile_definitions(${target} PRIVATE
  TAMLO_CMAKE_COMMAND="${CMAKE_COMMAND}"
  TAMLO_CONFIGURED_VERSION="${tamlo_configured_version}")
