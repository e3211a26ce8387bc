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

# Base address of the online service that a first start offers the front end.
set(QUARVEL_DEFAULT_API_URL "https://api.quarvel.com" CACHE STRING "Default base address of the online service")

# User agent of the host's HTTP client.
set(QUARVEL_HTTP_USER_AGENT "QuarvelLauncher/1.0.0" CACHE STRING "User agent of content downloads")

# Salt of the device identifier; builds that must agree on identifiers share it.
set(QUARVEL_DEVICE_SALT "quarvel-device-v1" CACHE STRING "Salt hashed with the machine id into the device identifier")

# Where the launcher asks for its own updates; the placeholders are filled in
# before each check. Lives on the same service as the API.
set(QUARVEL_UPDATE_ENDPOINT
    "https://api.quarvel.com/v1/launcher/update/{{target}}-{{arch}}/{{current_version}}"
    CACHE STRING "Update endpoint of the launcher")

# Standard Base64 of the minisign public-key file that verifies update
# packages. The publisher holds the secret key; it is not in this repository.
set(QUARVEL_UPDATER_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgM0JFQ0ZFOEMwMTFERkM1NQpSV1JWL0IwQmpQN3NPemlJdzI2amVSL0NrVWpuZ2c4TmdXaEYyQ2lESFFPZHFlWDljOE5JRlpGaQo="
    CACHE STRING "Minisign public key (Base64 of the key file) of update packages")

# The largest update package the launcher downloads: one that announces more
# is refused before its download, one that streams more is cut off here.
set(QUARVEL_UPDATE_MAX_PACKAGE_BYTES "536870912"
    CACHE STRING "Largest launcher update package, in bytes (default 512 MiB)")

# Discord application identifier sent in every presence handshake. Discord
# issues it for the application; this default is a placeholder.
set(QUARVEL_DISCORD_CLIENT_ID "000000000000000000"
    CACHE STRING "Discord application identifier for the presence")

option(QUARVEL_BUILD_TESTS "Build the test suites" ON)
option(QUARVEL_BUILD_BENCH "Build the benchmarks" ON)
option(QUARVEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

string(LENGTH "${QUARVEL_MANIFEST_PUBLIC_KEY}" _qv_key_length)
if(NOT _qv_key_length EQUAL 43)
  message(FATAL_ERROR "QUARVEL_MANIFEST_PUBLIC_KEY must be 43 characters of URL-safe Base64")
endif()

string(LENGTH "${QUARVEL_UPDATE_MAX_PACKAGE_BYTES}" _qv_max_package_length)
if(NOT QUARVEL_UPDATE_MAX_PACKAGE_BYTES MATCHES "^[1-9][0-9]*$" OR _qv_max_package_length GREATER 15)
  message(FATAL_ERROR "QUARVEL_UPDATE_MAX_PACKAGE_BYTES must be a positive whole number of bytes (at most 15 digits)")
endif()

string(LENGTH "${QUARVEL_DEVICE_SALT}" _qv_salt_length)
if(NOT _qv_salt_length EQUAL 17)
  message(FATAL_ERROR "QUARVEL_DEVICE_SALT must be 17 characters")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build-config.h.in
               ${CMAKE_BINARY_DIR}/generated/quarvel/build-config.h @ONLY)
