# The application's version: "version" of desktop/config/tamlo.conf.json, unless the build sets
# TAMLO_VERSION_OVERRIDE. The override exists so that a second build of the same sources can be
# packaged as a newer release (scripts/run publishes one for the demo's update panel); a product
# release bumps the configuration instead.
#
# Sets TAMLO_APP_VERSION (the version compiled in and used in the package's name) and
# TAMLO_NEXT_PATCH_VERSION (the same version with the patch number raised by one and no
# pre-release or build part, which every semantic-version comparison puts after it), both also in
# the cache so that scripts can read them from CMakeCache.txt.

set(TAMLO_VERSION_OVERRIDE "" CACHE STRING
    "Version to compile in instead of the configuration's (empty: the configuration's)")

# Semantic versioning 2.0.0: MAJOR.MINOR.PATCH, an optional pre-release and optional build metadata.
set(TAMLO_SEMVER_REGEX
    "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\\+[0-9A-Za-z.-]+)?$")

# tamlo_next_patch_version(<out> <version>): MAJOR.MINOR.(PATCH+1) of a semantic version.
function(tamlo_next_patch_version out version)
  if(NOT version MATCHES "${TAMLO_SEMVER_REGEX}")
    message(FATAL_ERROR "not a semantic version: '${version}'")
  endif()
  math(EXPR patch "${CMAKE_MATCH_3} + 1")
  set(${out} "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${patch}" PARENT_SCOPE)
endfunction()

file(READ ${PROJECT_SOURCE_DIR}/desktop/config/tamlo.conf.json tamlo_conf_for_version)
string(JSON tamlo_configured_version GET "${tamlo_conf_for_version}" version)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/desktop/config/tamlo.conf.json)

if(TAMLO_VERSION_OVERRIDE STREQUAL "")
  set(version "${tamlo_configured_version}")
else()
  set(version "${TAMLO_VERSION_OVERRIDE}")
endif()
if(NOT version MATCHES "${TAMLO_SEMVER_REGEX}")
  message(FATAL_ERROR "The application version '${version}' is not a semantic version "
                      "(MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD])")
endif()
set(TAMLO_APP_VERSION "${version}" CACHE INTERNAL "The application version compiled in")
tamlo_next_patch_version(next "${version}")
set(TAMLO_NEXT_PATCH_VERSION "${next}" CACHE INTERNAL "A version newer than TAMLO_APP_VERSION")
unset(version)
unset(next)
unset(tamlo_conf_for_version)
