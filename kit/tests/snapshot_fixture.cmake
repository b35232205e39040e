# torvik_snapshot_fixture_program(<target>): the program of
# snapshot_fixture.cpp with kit/tests/data/pile.snapshot compiled in as a
# byte array (no file to find at run time, under an emulator or in node).
function(torvik_snapshot_fixture_program name)
  set(_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(_data ${_dir}/data/pile.snapshot)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${name}_data.cpp)
  # Without the file (before it is first written) an empty snapshot, enough
  # for --write.
  set(_list "0")
  set(_bytes 0)
  if(EXISTS ${_data})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_data})
    file(READ ${_data} _hex HEX)
    string(LENGTH "${_hex}" _chars)
    math(EXPR _bytes "${_chars} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _list "${_hex}")
  endif()
  file(WRITE ${_out}.new "#include <cstddef>\nextern const unsigned char kPileSnapshot[];\n"
       "extern const std::size_t kPileSnapshotSize;\n"
       "const unsigned char kPileSnapshot[] = {${_list}};\n"
       "const std::size_t kPileSnapshotSize = ${_bytes};\n")
  file(COPY_FILE ${_out}.new ${_out} ONLY_IF_DIFFERENT)
  add_executable(${name} ${_dir}/snapshot_fixture.cpp ${_out})
  target_link_libraries(${name} PRIVATE torvik_kit torvik_flags)
endfunction()
