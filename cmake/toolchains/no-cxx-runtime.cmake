# Included after project() by cmake/toolchains/x86_64-linux-musl.cmake: links
# that contain C++ objects get no C++ runtime libraries or folders from the
# C++ compiler's defaults.
set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "")
set(CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "")
