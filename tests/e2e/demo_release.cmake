# For the demo test: tamlo-desktop-next, this build of the application compiled as the next patch
# version, i.e. the newer release that the demo's update panel installs. Only the configuration's
# text differs, so instead of a second build tree the generated configuration source is copied with
# the version replaced and linked as an object ahead of tamlo_app: with every symbol of the
# archive's own copy already defined, the linker never pulls that copy in.
set(next_dir ${CMAKE_BINARY_DIR}/e2e-next)
file(READ ${TAMLO_GENERATED_DIR}/tamlo_config_data.cpp config_source)
string(REGEX REPLACE "[.+]" "\\\\\\0" version_pattern "${TAMLO_APP_VERSION}")
string(REGEX MATCHALL "\"version\" ?: ?\"${version_pattern}\"" version_keys "${config_source}")
list(LENGTH version_keys version_key_count)
if(NOT version_key_count EQUAL 1)
  message(FATAL_ERROR "e2e: the generated configuration has ${version_key_count} \"version\" keys "
                      "of ${TAMLO_APP_VERSION}, expected one")
endif()
string(REGEX REPLACE "(\"version\" ?: ?\")${version_pattern}\"" "\\1${TAMLO_NEXT_PATCH_VERSION}\""
       next_source "${config_source}")
file(WRITE ${next_dir}/tamlo_config_data.cpp.new "${next_source}")
configure_file(${next_dir}/tamlo_config_data.cpp.new ${next_dir}/tamlo_config_data.cpp COPYONLY)
add_executable(tamlo-desktop-next ${PROJECT_SOURCE_DIR}/desktop/src/main.cpp
               ${next_dir}/tamlo_config_data.cpp)
target_link_libraries(tamlo-desktop-next PRIVATE tamlo_app webshell_gtk)
set_target_properties(tamlo-desktop-next PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${next_dir})

add_dependencies(${target} tamlo-desktop-next tamlo-release)
if(TARGET webshell_web_extension)
  add_dependencies(${target} webshell_web_extension)
endif()
target_link_libraries(${target} PRIVATE PkgConfig::CURL)
target_compile_definitions(${target} PRIVATE
  TAMLO_NEXT_BINARY="$<TARGET_FILE:tamlo-desktop-next>"
  TAMLO_RELEASE_TOOL="$<TARGET_FILE:tamlo-release>"
  TAMLO_CMAKE_COMMAND="${CMAKE_COMMAND}"
  TAMLO_APP_VERSION="${TAMLO_APP_VERSION}"
  TAMLO_NEXT_VERSION="${TAMLO_NEXT_PATCH_VERSION}")
