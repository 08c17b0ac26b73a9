include_guard(GLOBAL)
# quorbel_web_build(<out-var-root> <out-var-target>)
#
# Builds the web interface once per build tree into <build>/web-root: the
# test build (with the web's test seams) where the native test seams are on,
# the release build otherwise, or the flavour QUORBEL_WEB_FLAVOUR names. The
# deployment settings file QUORBEL_WEB_SETTINGS, when given, is built in (a
# change of it builds anew). Sets <out-var-root> to the web root and
# <out-var-target> to the target that builds it, for quorbel_embed_web_root.
set(QUORBEL_WEB_FLAVOUR "" CACHE STRING "Web build embedded: test, release, or empty (by the test seams)")
set(QUORBEL_WEB_SETTINGS "" CACHE FILEPATH "Deployment settings file of the embedded web build")
# A web root another build tree made of the same flavour and settings, copied in
# place of building it again (scripts/test: the asan tree takes the test tree's).
set(QUORBEL_WEB_ROOT_FROM "" CACHE PATH "Web root of another build tree to copy instead of building")

function(quorbel_web_build root_var target_var)
  set(web "${CMAKE_SOURCE_DIR}/web")
  set(out "${CMAKE_BINARY_DIR}/web-root")
  set(stamp "${CMAKE_BINARY_DIR}/web-root.stamp")
  if(NOT TARGET quorbel_web_build)
    find_program(QUORBEL_WEB_NODE node PATHS "${CMAKE_SOURCE_DIR}/tools/node/bin"
                 NO_DEFAULT_PATH REQUIRED)
    find_program(QUORBEL_NPX npx REQUIRED)
    get_filename_component(node_bin "${QUORBEL_WEB_NODE}" DIRECTORY)
    # The web build writes below web/ by a relative path.
    file(RELATIVE_PATH out_relative "${web}" "${out}")
    # A PATH fixed here, not the caller's: the project's node first, then the system's
    # own folders (npx and git). The command's text is then the same from any shell,
    # so a warm build from a shell with another PATH builds nothing.
    get_filename_component(npx_bin "${QUORBEL_NPX}" DIRECTORY)
    set(path_dirs "${node_bin}" "${npx_bin}" /usr/local/bin /usr/bin /bin)
    list(REMOVE_DUPLICATES path_dirs)
    list(JOIN path_dirs ":" path)
    set(env "PATH=${path}" "QUORBEL_WEB_OUT=${out_relative}")
    set(flavour "${QUORBEL_WEB_FLAVOUR}")
    if(flavour STREQUAL "")
      if(QUORBEL_TEST_SEAMS)
        set(flavour "test")
      else()
        set(flavour "release")
      endif()
    elseif(NOT flavour MATCHES "^(test|release)$")
      message(FATAL_ERROR "QUORBEL_WEB_FLAVOUR must be test or release, not ${flavour}")
    endif()
    if(flavour STREQUAL "test")
      list(APPEND env "QUORBEL_TEST_SEAMS=1")
    else()
      list(APPEND env "--unset=QUORBEL_TEST_SEAMS")
    endif()
    set(settings_depends "")
    if(NOT QUORBEL_WEB_SETTINGS STREQUAL "")
      get_filename_component(settings "${QUORBEL_WEB_SETTINGS}" ABSOLUTE)
      list(APPEND env "QUORBEL_WEB_SETTINGS=${settings}")
      set(settings_depends "${settings}")
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${web}/src/*" "${web}/static/*"
         "${web}/project.inlang/*.json")
    # The compiled message modules are the build's own output.
    list(FILTER sources EXCLUDE REGEX "/src/lib/i18n/paraglide/")
    if(NOT QUORBEL_WEB_ROOT_FROM STREQUAL "")
      get_filename_component(from "${QUORBEL_WEB_ROOT_FROM}" ABSOLUTE)
      if(NOT EXISTS "${from}.stamp")
        message(FATAL_ERROR "QUORBEL_WEB_ROOT_FROM: ${from} is not a finished web root (no ${from}.stamp)")
      endif()
      add_custom_command(
        OUTPUT "${stamp}"
        COMMAND ${CMAKE_COMMAND} -E rm -rf "${out}"
        COMMAND ${CMAKE_COMMAND} -E copy_directory "${from}" "${out}"
        COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
        DEPENDS "${from}.stamp"
        COMMENT "Copying the web interface from ${from} into ${out}"
        VERBATIM)
    else()
      add_custom_command(
        OUTPUT "${stamp}"
        COMMAND ${CMAKE_COMMAND} -E rm -rf "${out}"
        COMMAND ${CMAKE_COMMAND} -E env ${env} "${QUORBEL_NPX}" vite build --logLevel warn
        COMMAND ${CMAKE_COMMAND} -E env ${env} "${QUORBEL_WEB_NODE}" tools/postbuild.ts
        COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
        DEPENDS ${sources} "${web}/package-lock.json" "${web}/vite.config.ts"
                "${web}/tools/postbuild.ts" "${web}/tools/bot-check.html" "${web}/tools/maps.html"
                "${web}/tools/confirmed-logout.html" ${settings_depends}
        WORKING_DIRECTORY "${web}"
        COMMENT "Building the web interface (${flavour} build) into ${out}"
        USES_TERMINAL
        VERBATIM)
    endif()
    add_custom_target(quorbel_web_build DEPENDS "${stamp}")
  endif()
  set(${root_var} "${out}" PARENT_SCOPE)
  set(${target_var} quorbel_web_build "${stamp}" PARENT_SCOPE)
endfunction()
