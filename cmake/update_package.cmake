# The update package: the installed bundle (`cmake --install` into a prefix gives
# <prefix>/bin/tamlo-desktop and <prefix>/lib/tamlo-desktop/web-extensions/...) packed as a
# gzip-compressed tar archive whose single top-level directory is that prefix. The update client
# drops the first path component, so the directory's name is free; it names version and platform.
#
#   cmake --build build/release --target tamlo-package
#   -> build/release/package/tamlo-desktop-<version>-linux-<arch>.tar.gz

# TAMLO_APP_VERSION comes from cmake/app_version.cmake (the configuration's version or the
# build's override).

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(TAMLO_PACKAGE_ARCH aarch64)
else()
  set(TAMLO_PACKAGE_ARCH x86_64)
endif()

set(TAMLO_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
set(TAMLO_PACKAGE_NAME tamlo-desktop-${TAMLO_APP_VERSION}-linux-${TAMLO_PACKAGE_ARCH})
set(TAMLO_PACKAGE_FILE ${TAMLO_PACKAGE_DIR}/${TAMLO_PACKAGE_NAME}.tar.gz CACHE INTERNAL
    "The update package that tamlo-package makes (scripts read it from CMakeCache.txt)")

set(tamlo_package_depends tamlo-desktop)
if(TARGET webshell_web_extension)
  list(APPEND tamlo_package_depends webshell_web_extension)
endif()

# The staging directory is made afresh each time, so a file dropped from the install rules never
# lingers in a later package.
add_custom_target(tamlo-package
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TAMLO_PACKAGE_DIR}/${TAMLO_PACKAGE_NAME} ${TAMLO_PACKAGE_FILE}
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --strip
          --prefix ${TAMLO_PACKAGE_DIR}/${TAMLO_PACKAGE_NAME}
  COMMAND ${CMAKE_COMMAND} -E chdir ${TAMLO_PACKAGE_DIR}
          ${CMAKE_COMMAND} -E tar czf ${TAMLO_PACKAGE_FILE} ${TAMLO_PACKAGE_NAME}
  DEPENDS ${tamlo_package_depends}
  BYPRODUCTS ${TAMLO_PACKAGE_FILE}
  COMMENT "Packing the bundle into ${TAMLO_PACKAGE_FILE}"
  VERBATIM)
