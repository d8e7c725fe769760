# Computes TAMLO_CSP, the content security policy of the shell's local pages, from the product's web
# origin (TAMLO_WEB_ORIGIN) and the third-party hosts (TAMLO_CSP_HOSTS, eight host names in this
# order: Supabase, first script CDN, second script CDN, map tile API host, map tile domain, web-font
# stylesheet host, web-font file host, OpenStreetMap geocoder).
#
# Also runs as a script, for checking the text: cmake -DTAMLO_WEB_ORIGIN=... -DTAMLO_CSP_HOSTS=...
#   -DTAMLO_CSP_OUTPUT=<file> -P csp.cmake

# The shell's own local origins: its custom scheme and its reserved https host.
set(TAMLO_CSP_LOCAL_SCHEME "webshell:")
set(TAMLO_CSP_LOCAL_HOST "https://webshell.localhost")

# A function, so that its helper variables stay out of the includer's scope.
function(tamlo_compute_csp out_var)
  # Every value lands inside a header, so a stray ";", quote or space would change the policy's
  # meaning; refuse anything but a plain origin and plain host names.
  if(NOT TAMLO_WEB_ORIGIN MATCHES "^https?://([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?$")
    message(FATAL_ERROR "TAMLO_WEB_ORIGIN is not a plain origin (scheme://host[:port]): ${TAMLO_WEB_ORIGIN}")
  endif()
  list(LENGTH TAMLO_CSP_HOSTS host_count)
  if(NOT host_count EQUAL 8)
    message(FATAL_ERROR "TAMLO_CSP_HOSTS needs exactly 8 host names, got ${host_count}: ${TAMLO_CSP_HOSTS}")
  endif()
  foreach(host IN LISTS TAMLO_CSP_HOSTS)
    if(NOT host MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$")
      message(FATAL_ERROR "TAMLO_CSP_HOSTS holds an invalid host name: '${host}'")
    endif()
  endforeach()
  list(GET TAMLO_CSP_HOSTS 0 supabase)
  list(GET TAMLO_CSP_HOSTS 1 script_cdn_1)
  list(GET TAMLO_CSP_HOSTS 2 script_cdn_2)
  list(GET TAMLO_CSP_HOSTS 3 map_api)
  list(GET TAMLO_CSP_HOSTS 4 map_domain)
  list(GET TAMLO_CSP_HOSTS 5 font_css)
  list(GET TAMLO_CSP_HOSTS 6 font_files)
  list(GET TAMLO_CSP_HOSTS 7 geocoder)

  set(local "'self' ${TAMLO_CSP_LOCAL_SCHEME} ${TAMLO_CSP_LOCAL_HOST}")
  set(origin "${TAMLO_WEB_ORIGIN}")
  set(directives
    "default-src ${local} ${origin}"
    "script-src ${local} 'unsafe-inline' 'unsafe-eval' ${origin} https://*.${supabase} https://${script_cdn_1} https://${script_cdn_2} https://${map_api} https://*.${map_domain}"
    "style-src ${local} 'unsafe-inline' ${origin} https://${font_css} https://${script_cdn_1} https://${script_cdn_2} https://${map_api}"
    "font-src ${local} data: https://${font_files} ${origin}"
    "img-src ${local} data: blob: https:"
    "connect-src ${local} ${origin} https://*.${supabase} wss://*.${supabase} https://${map_api} https://*.${map_domain} https://${geocoder}"
    "worker-src ${local} blob:"
    "child-src 'self' ${TAMLO_CSP_LOCAL_SCHEME} blob:"
    "frame-ancestors 'none'"
    "base-uri 'self'"
    "form-action 'self' https://*.${supabase}")
  list(JOIN directives "; " policy)
  set(${out_var} "${policy}" PARENT_SCOPE)
endfunction()

tamlo_compute_csp(TAMLO_CSP)

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED TAMLO_CSP_OUTPUT)
  file(WRITE "${TAMLO_CSP_OUTPUT}" "${TAMLO_CSP}")
endif()
