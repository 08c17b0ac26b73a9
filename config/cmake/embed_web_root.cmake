include_guard(GLOBAL)
# quorbel_embed_web_root(<target> <web-root> [DEPENDS <targets or files>...])
#
# Compresses every file below <web-root> into the table of embedded web files
# and compiles it into <target>, which then provides
# quorbel::config::embedded_web_files(). DEPENDS names what builds the web root
# (the web build's target), so the table follows it.
function(quorbel_embed_web_root target web_root)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  get_filename_component(root "${web_root}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_web_root")
  file(MAKE_DIRECTORY "${out}")
  add_custom_command(
    OUTPUT "${out}/embedded_web_root.cpp" "${out}/embedded_web_root.bin"
    COMMAND quorbel_embed_web_root_tool "${root}" "${out}/embedded_web_root.cpp"
            "${out}/embedded_web_root.bin" "${out}/embedded_web_root.d"
    DEPENDS quorbel_embed_web_root_tool ${ARG_DEPENDS}
    DEPFILE "${out}/embedded_web_root.d"
    COMMENT "Embedding the web root ${root}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}/embedded_web_root.cpp")
  # The table's source names the blob only through .incbin.
  set_source_files_properties("${out}/embedded_web_root.cpp" TARGET_DIRECTORY ${target}
                              PROPERTIES OBJECT_DEPENDS "${out}/embedded_web_root.bin")
  target_link_libraries(${target} PRIVATE quorbel_config)
endfunction()
