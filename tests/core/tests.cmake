# The embedded local page (cmake/local_page.cmake), whose build-time hashes the asset tests check,
# and the cmake program, with which they run cmake/csp.cmake.
include(${PROJECT_SOURCE_DIR}/cmake/local_page.cmake)
target_link_libraries(${target} PRIVATE tamlo_local_assets)
target_compile_definitions(${target} PRIVATE TAMLO_CMAKE_COMMAND="${CMAKE_COMMAND}")
