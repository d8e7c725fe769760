target_link_libraries(${target} PRIVATE tamlo_app webshell_gtk)
