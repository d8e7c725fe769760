# The loopback HTTPS server of the update client's tests is built on OpenSSL.
find_package(OpenSSL REQUIRED)
target_link_libraries(${target} PRIVATE OpenSSL::SSL OpenSSL::Crypto)
