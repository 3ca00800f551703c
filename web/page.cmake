# Builds the launcher page into ${AMBREL_DIST_DIR}: first the screenshots are drawn (they are
# generated, never committed), then Vite bundles the page with hashed names. The packages come from
# `npm ci` in web/, which scripts/install-deps runs.
find_program(AMBREL_NODE node REQUIRED)
find_program(AMBREL_CWEBP cwebp REQUIRED)

set(AMBREL_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
# set at the top level: the tests serve the same folder
set(AMBREL_SHOTS_DIR ${CMAKE_BINARY_DIR}/web-shots)

if(NOT EXISTS ${AMBREL_WEB_DIR}/node_modules/vite/package.json)
  message(FATAL_ERROR "web/node_modules is missing: run scripts/install-deps (it runs npm ci in web/)")
endif()

file(GLOB_RECURSE ambrel_shot_sources CONFIGURE_DEPENDS ${AMBREL_WEB_DIR}/scripts/*)
add_custom_command(OUTPUT ${AMBREL_SHOTS_DIR}/drawn.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${AMBREL_SHOTS_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${AMBREL_SHOTS_DIR}
  COMMAND ${AMBREL_NODE} scripts/screenshots.mjs ${AMBREL_SHOTS_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${AMBREL_SHOTS_DIR}/drawn.stamp
  WORKING_DIRECTORY ${AMBREL_WEB_DIR}
  DEPENDS ${ambrel_shot_sources} ${AMBREL_WEB_DIR}/src/visuals/random.js
  COMMENT "Drawing the screenshots")

file(GLOB_RECURSE ambrel_page_sources CONFIGURE_DEPENDS ${AMBREL_WEB_DIR}/src/* ${AMBREL_WEB_DIR}/public/*)
add_custom_command(OUTPUT ${AMBREL_DIST_DIR}/index.html
  COMMAND ${CMAKE_COMMAND} -E env AMBREL_SHOTS_DIR=${AMBREL_SHOTS_DIR} AMBREL_DIST_DIR=${AMBREL_DIST_DIR}
          ${AMBREL_NODE} node_modules/vite/bin/vite.js build --logLevel warn
  WORKING_DIRECTORY ${AMBREL_WEB_DIR}
  DEPENDS ${ambrel_page_sources} ${AMBREL_WEB_DIR}/index.html ${AMBREL_WEB_DIR}/vite.config.js
          ${AMBREL_WEB_DIR}/package-lock.json ${AMBREL_SHOTS_DIR}/drawn.stamp
  COMMENT "Building the launcher page")
add_custom_target(launcher_page_dist DEPENDS ${AMBREL_DIST_DIR}/index.html)
