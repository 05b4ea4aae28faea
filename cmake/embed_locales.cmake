# vindara_embed_english(TARGET)
# Builds the English .strings layers into TARGET as one generated source, so
# English never depends on files beside the program. The source is rewritten
# whenever a layer file changes (CMake re-runs on the next build).
function(vindara_embed_english target)
  set(layers shared macos-linux linux)
  set(body "")
  set(entries "")
  foreach(layer ${layers})
    set(file ${PROJECT_SOURCE_DIR}/locales/${layer}/en.strings)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(READ ${file} hex HEX)
    # Every byte as a \x escape: no byte of the file can end the literal or
    # merge with the escape before it.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
    # One source line per line of the file.
    string(REPLACE "\\x0a" "\\x0a\"\n    \"" escaped "${escaped}")
    string(MAKE_C_IDENTIFIER ${layer} name)
    string(APPEND body "constexpr char k_${name}[] =\n    \"${escaped}\";\n")
    string(APPEND entries "        {\"${layer}\", {k_${name}, sizeof k_${name} - 1}},\n")
  endforeach()
  set(source "// Generated from locales/*/en.strings by cmake/embed_locales.cmake.\n")
  string(APPEND source "#include \"utilities/l10n.h\"\n\nnamespace vindara {\nnamespace {\n\n")
  string(APPEND source "${body}\n}  // namespace\n\n")
  string(APPEND source "std::span<const EmbeddedStrings> embedded_english_strings() {\n")
  string(APPEND source "    static constexpr EmbeddedStrings layers[] = {\n${entries}    };\n")
  string(APPEND source "    return layers;\n}\n\n}  // namespace vindara\n")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_english.cpp)
  file(CONFIGURE OUTPUT ${output} CONTENT "${source}" @ONLY)
  target_sources(${target} PRIVATE ${output})
endfunction()
