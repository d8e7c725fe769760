# The release tool's tests drive its library and its program, with Debian's minisign as the peer;
# they share the update client tests' helpers for scratch directories and minisign.
target_sources(${target} PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/updater/support/scratch_directory.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/updater/support/subprocess.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/updater/support/minisign_tool.cpp)
target_link_libraries(${target} PRIVATE tamlo_release)
add_dependencies(${target} tamlo-release)
target_compile_definitions(${target} PRIVATE TAMLO_RELEASE_TOOL="$<TARGET_FILE:tamlo-release>")
