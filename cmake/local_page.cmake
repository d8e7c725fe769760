# The local page: dist/index.html.in gets the application address, then embed_page (a host tool)
# compresses it and hashes its inline scripts into a generated source that defines
# tamlo_local_assets(). The generated source is appended to TAMLO_CONTEXT_SOURCES for the
# application; the library tamlo_local_assets holds the same table for tests.
include_guard(GLOBAL)

set(TAMLO_APP_URL "${TAMLO_WEB_ORIGIN}/app")
# The address lands in an HTML attribute and a script string: only a plain origin may go there.
if(NOT TAMLO_WEB_ORIGIN MATCHES "^https?://([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?$")
  message(FATAL_ERROR "TAMLO_WEB_ORIGIN is not a plain origin (scheme://host[:port]): ${TAMLO_WEB_ORIGIN}")
endif()
set(TAMLO_LOCAL_PAGE ${TAMLO_GENERATED_DIR}/dist/index.html)
configure_file(${PROJECT_SOURCE_DIR}/dist/index.html.in ${TAMLO_LOCAL_PAGE} @ONLY)

add_executable(tamlo_embed_page ${PROJECT_SOURCE_DIR}/tools/build/embed_page.cpp)
target_link_libraries(tamlo_embed_page PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)

set(TAMLO_LOCAL_ASSETS_SOURCE ${TAMLO_GENERATED_DIR}/local_assets.cpp)
add_custom_command(
  OUTPUT ${TAMLO_LOCAL_ASSETS_SOURCE}
  COMMAND tamlo_embed_page ${TAMLO_LOCAL_ASSETS_SOURCE} tamlo_local_assets
          /index.html ${TAMLO_LOCAL_PAGE}
  DEPENDS tamlo_embed_page ${TAMLO_LOCAL_PAGE}
  COMMENT "Embedding the local page"
  VERBATIM)

add_library(tamlo_local_assets STATIC ${TAMLO_LOCAL_ASSETS_SOURCE})
target_link_libraries(tamlo_local_assets PUBLIC webshell_core)

list(APPEND TAMLO_CONTEXT_SOURCES ${TAMLO_LOCAL_ASSETS_SOURCE})
