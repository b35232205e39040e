# Compile settings shared by every target of the project, kept on an
# interface target instead of directory-wide flags.
add_library(torvik_flags INTERFACE)
add_library(torvik::flags ALIAS torvik_flags)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # Identical bits on every build: no contraction into FMA, no fast-math.
  target_compile_options(torvik_flags INTERFACE
    -ffp-contract=off -fno-fast-math
    -Wall -Wextra -Wpedantic -Wshadow
    $<$<BOOL:${TORVIK_WARNINGS_AS_ERRORS}>:-Werror>)
  if(TORVIK_SANITIZE)
    target_compile_options(torvik_flags INTERFACE
      -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(torvik_flags INTERFACE -fsanitize=address,undefined)
  endif()
  if(TORVIK_TSAN)
    target_compile_options(torvik_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(torvik_flags INTERFACE -fsanitize=thread)
  endif()
  if(TORVIK_EXTRA_FLAGS)
    separate_arguments(_torvik_extra UNIX_COMMAND "${TORVIK_EXTRA_FLAGS}")
    target_compile_options(torvik_flags INTERFACE ${_torvik_extra})
  endif()
elseif(MSVC)
  target_compile_options(torvik_flags INTERFACE /fp:precise /W4
    $<$<BOOL:${TORVIK_WARNINGS_AS_ERRORS}>:/WX>)
endif()
