include_guard(GLOBAL)
# quorbel_web_build(<out-var-root> <out-var-target>)
#
# Builds the web interface once per build tree into <build>/web-root: the
# test build (with the web's test seams) where the native test seams are on,
# the release build otherwise. Sets <out-var-root> to the web root and
# <out-var-target> to the target that builds it, for quorbel_embed_web_root.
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
    set(env "PATH=${node_bin}:$ENV{PATH}" "QUORBEL_WEB_OUT=${out_relative}")
    if(QUORBEL_TEST_SEAMS)
      list(APPEND env "QUORBEL_TEST_SEAMS=1")
      set(flavour "test")
    else()
      list(APPEND env "--unset=QUORBEL_TEST_SEAMS")
      set(flavour "release")
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${web}/src/*" "${web}/static/*"
         "${web}/project.inlang/*.json")
    # The compiled message modules are the build's own output.
    list(FILTER sources EXCLUDE REGEX "/src/lib/i18n/paraglide/")
    add_custom_command(
      OUTPUT "${stamp}"
      COMMAND ${CMAKE_COMMAND} -E rm -rf "${out}"
      COMMAND ${CMAKE_COMMAND} -E env ${env} "${QUORBEL_NPX}" vite build --logLevel warn
      COMMAND ${CMAKE_COMMAND} -E env ${env} "${QUORBEL_WEB_NODE}" tools/postbuild.ts
      COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
      DEPENDS ${sources} "${web}/package-lock.json" "${web}/vite.config.ts"
              "${web}/tools/postbuild.ts"
      WORKING_DIRECTORY "${web}"
      COMMENT "Building the web interface (${flavour} build) into ${out}"
      USES_TERMINAL
      VERBATIM)
    add_custom_target(quorbel_web_build DEPENDS "${stamp}")
  endif()
  set(${root_var} "${out}" PARENT_SCOPE)
  set(${target_var} quorbel_web_build "${stamp}" PARENT_SCOPE)
endfunction()
