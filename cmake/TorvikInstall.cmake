# Install rules: the shared library, the header, the host kit (a static C++
# library and its headers under torvik/), a CMake package (find_package(torvik)
# -> torvik::torvik and torvik::kit) with a version file, and pkg-config files
# for the C library (torvik.pc) and the kit (torvik-kit.pc). Beside the shared
# library, a static one of the same objects (libtorvik.a, not on Windows,
# where torvik.lib is the import library), which `pkg-config --static` and
# `cc -static` link.
include(CMakePackageConfigHelpers)

install(TARGETS torvik EXPORT torvikTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/torvik.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(NOT WIN32 AND TARGET torvik_objects)
  add_library(torvik_static STATIC $<TARGET_OBJECTS:torvik_objects>)
  set_target_properties(torvik_static PROPERTIES OUTPUT_NAME torvik)
  install(TARGETS torvik_static ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
if(TARGET torvik_kit)
  install(TARGETS torvik_kit EXPORT torvikTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/kit/include/torvik
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.hpp")
endif()

set(TORVIK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/torvik)
install(EXPORT torvikTargets NAMESPACE torvik:: DESTINATION ${TORVIK_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/torvikConfig.cmake.in
  ${PROJECT_BINARY_DIR}/torvikConfig.cmake INSTALL_DESTINATION ${TORVIK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/torvikConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/torvikConfig.cmake
  ${PROJECT_BINARY_DIR}/torvikConfigVersion.cmake DESTINATION ${TORVIK_CMAKE_DIR})

# The .pc file finds its prefix relative to itself, so the installed tree can move.
file(RELATIVE_PATH TORVIK_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TORVIK_PC_TO_PREFIX "${TORVIK_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/torvik.pc.in ${PROJECT_BINARY_DIR}/torvik.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/torvik.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET torvik_kit)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/torvik-kit.pc.in ${PROJECT_BINARY_DIR}/torvik-kit.pc
                 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/torvik-kit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
