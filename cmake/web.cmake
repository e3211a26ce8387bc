# The embedded front end: `npm run build` in launcher/web, then the embedding
# tool compresses every built file into a generated C++ table (library
# quarvel_web_assets). The built files stay in the build folder.
set(QUARVEL_WEB_DIR ${PROJECT_SOURCE_DIR}/launcher/web)
find_program(QUARVEL_NPM npm REQUIRED)

# A fresh checkout has no packages yet; scripts/setup.sh installs them, and
# configuring does the same when they are missing.
if(NOT EXISTS ${QUARVEL_WEB_DIR}/node_modules/.package-lock.json)
  message(STATUS "Installing the front end's npm packages")
  execute_process(COMMAND ${QUARVEL_NPM} ci --no-audit --no-fund
                  WORKING_DIRECTORY ${QUARVEL_WEB_DIR} RESULT_VARIABLE _qv_npm_result)
  if(NOT _qv_npm_result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${QUARVEL_WEB_DIR}")
  endif()
endif()

add_executable(quarvel-embed-web-assets ${PROJECT_SOURCE_DIR}/launcher/tools/embed-web-assets.cc)
target_link_libraries(quarvel-embed-web-assets PRIVATE PkgConfig::BROTLIENC OpenSSL::Crypto)

file(GLOB_RECURSE _qv_web_inputs CONFIGURE_DEPENDS
     ${QUARVEL_WEB_DIR}/src/* ${QUARVEL_WEB_DIR}/public/*)
set(_qv_web_dist ${CMAKE_CURRENT_BINARY_DIR}/web-dist)
set(_qv_web_icon ${PROJECT_SOURCE_DIR}/launcher/icons/icon.png)
set(_qv_web_table ${CMAKE_CURRENT_BINARY_DIR}/web-assets.cc)
# The front end knows the service address the program is built with (a
# stored token of an earlier version counts as issued there); the file
# changes only when the address does, and then the front end is built again.
set(_qv_web_address ${CMAKE_CURRENT_BINARY_DIR}/web-default-api-url.txt)
file(CONFIGURE OUTPUT ${_qv_web_address} CONTENT "${QUARVEL_DEFAULT_API_URL}")

add_custom_command(
  OUTPUT ${_qv_web_table}
  COMMAND ${CMAKE_COMMAND} -E env QUARVEL_DEFAULT_API_URL=${QUARVEL_DEFAULT_API_URL}
          ${QUARVEL_NPM} run --silent build -- --outDir ${_qv_web_dist} --emptyOutDir --logLevel warn
  COMMAND quarvel-embed-web-assets ${_qv_web_dist} ${_qv_web_icon} ${_qv_web_table}
  WORKING_DIRECTORY ${QUARVEL_WEB_DIR}
  DEPENDS ${_qv_web_inputs} ${QUARVEL_WEB_DIR}/index.html ${QUARVEL_WEB_DIR}/package-lock.json
          ${QUARVEL_WEB_DIR}/vite.config.ts ${QUARVEL_WEB_DIR}/tsconfig.json ${_qv_web_icon} ${_qv_web_address}
          quarvel-embed-web-assets
  COMMENT "Building and embedding the front end"
  VERBATIM)

add_library(quarvel_web_assets STATIC ${_qv_web_table})
target_link_libraries(quarvel_web_assets PUBLIC quarvel_config)
