# Build settings. Every key, address and identifier the program carries is one
# of these cache variables; the code reads them from the generated header.

# Verifying key of release manifests: 43-character URL-safe Base64 text of a
# 32-byte Ed25519 public key. The publisher holds the private half; it is not
# in this repository. Test builds pass the key of tests/fixtures instead.
set(QUARVEL_MANIFEST_PUBLIC_KEY "iFuQaWuJl64kLGwpSzQripGlpcZBo-qfE6RATr1OJW8"
    CACHE STRING "Built-in Ed25519 key that verifies release manifests")

# Identity of the application: names the settings and data folders and the
# service of the credential-store entries.
set(QUARVEL_APP_IDENTIFIER "com.quarvel.launcher" CACHE STRING "Reverse-domain application identifier")
set(QUARVEL_APP_VERSION "${PROJECT_VERSION}" CACHE STRING "Package version (major.minor.patch[-pre][+build])")

# URL scheme of sign-in links that the desktop hands to the program.
set(QUARVEL_URL_SCHEME "quarvel" CACHE STRING "URL scheme registered for the current user")
# Private scheme under which the window's pages are served from memory; its
# origin is <scheme>://localhost.
set(QUARVEL_WEB_SCHEME "quarvel-app" CACHE STRING "Scheme of the embedded front end's origin")

option(QUARVEL_BUILD_TESTS "Build the test suites" ON)
option(QUARVEL_BUILD_BENCH "Build the benchmarks" ON)
option(QUARVEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

string(LENGTH "${QUARVEL_MANIFEST_PUBLIC_KEY}" _qv_key_length)
if(NOT _qv_key_length EQUAL 43)
  message(FATAL_ERROR "QUARVEL_MANIFEST_PUBLIC_KEY must be 43 characters of URL-safe Base64")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build-config.h.in
               ${CMAKE_BINARY_DIR}/generated/quarvel/build-config.h @ONLY)
