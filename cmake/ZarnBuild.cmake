# Build helpers shared by every layer of the library.

set(ZARN_WARNINGS -Wall -Wextra)
if(ZARN_WERROR)
  list(APPEND ZARN_WARNINGS -Werror)
endif()

# Every sanitizer report ends the program (-fno-sanitize-recover=all), so that a test or a
# fuzz run that meets undefined behaviour fails instead of printing it and going on.
if(ZARN_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZARN_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Fuzzing builds the whole library with coverage instrumentation and sanitizers, so that
# the fuzzers see inside it.
if(ZARN_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

set(ZARN_LIBRARIES "" CACHE INTERNAL "")

# zarn_dependency(<package> [<find_package arguments>...] [PKG_CONFIG <module>])
# Finds a package the libraries need, and records it for consumers of the installed
# package: ZarnConfig.cmake finds it with the same arguments, and zarn.pc names the
# pkg-config module among its private requirements (their flags, and their libraries for a
# static link).
function(zarn_dependency package)
  cmake_parse_arguments(ARG "" "PKG_CONFIG" "" ${ARGN})
  find_package(${package} ${ARG_UNPARSED_ARGUMENTS} REQUIRED)
  list(JOIN ARG_UNPARSED_ARGUMENTS " " args)
  string(STRIP "find_dependency(${package} ${args})" line)
  string(REPLACE " )" ")" line "${line}")
  set_property(GLOBAL APPEND PROPERTY ZARN_CONFIG_DEPENDENCIES "${line}")
  if(ARG_PKG_CONFIG)
    set_property(GLOBAL APPEND PROPERTY ZARN_PC_REQUIRES ${ARG_PKG_CONFIG})
  endif()
endfunction()

# Headers are included with the library's prefix, <Zarn/Core/ZnTCPClient.h>, from the build
# tree and once installed (under include/Zarn/). In the build tree, include/Zarn/<folder> is a
# link to each source folder, so the library, its tests and a user's project spell them alike.
set(ZARN_BUILD_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
file(MAKE_DIRECTORY ${ZARN_BUILD_INCLUDE_DIR}/Zarn)

# zarn_library(<target> <source folder> DEPS <targets...>)
# One library from every .cpp below the folder; its headers are <Zarn/<folder>/...>. The
# libraries are shared unless BUILD_SHARED_LIBS is set OFF (by the user, or by a project that
# builds Zarn inside it).
function(zarn_library target dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  if(NOT EXISTS ${ZARN_BUILD_INCLUDE_DIR}/Zarn/${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${dir} ${ZARN_BUILD_INCLUDE_DIR}/Zarn/${dir} SYMBOLIC)
  endif()
  if(DEFINED BUILD_SHARED_LIBS AND NOT BUILD_SHARED_LIBS)
    add_library(${target} STATIC ${sources})
  else()
    add_library(${target} SHARED ${sources})
  endif()
  string(REGEX REPLACE "^Zarn" "" export_name ${target})
  add_library(Zarn::${export_name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES
    EXPORT_NAME ${export_name}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    # Installed libraries find their siblings next to themselves.
    INSTALL_RPATH "$ORIGIN")
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${ZARN_BUILD_INCLUDE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # The headers need C++20, so every user of a library compiles with it.
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_compile_options(${target} PRIVATE ${ZARN_WARNINGS})
  foreach(dep IN LISTS ARG_DEPS)
    if(TARGET ${dep} OR NOT dep MATCHES "^Zarn")
      target_link_libraries(${target} PUBLIC ${dep})
    endif()
  endforeach()
  set(ZARN_LIBRARIES ${ZARN_LIBRARIES} ${target} CACHE INTERNAL "")
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Zarn
    FILES_MATCHING PATTERN "*.h")
endfunction()

# The library a source folder of tests/ belongs to: tests/Core/... tests ZarnCore.
function(zarn_library_for_folder out folder)
  string(REGEX REPLACE "/.*" "" top ${folder})
  set(${out} Zarn${top} PARENT_SCOPE)
endfunction()

function(zarn_install_package)
  include(CMakePackageConfigHelpers)
  install(TARGETS ${ZARN_LIBRARIES} EXPORT ZarnTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(EXPORT ZarnTargets NAMESPACE Zarn:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Zarn)
  get_property(dependencies GLOBAL PROPERTY ZARN_CONFIG_DEPENDENCIES)
  list(JOIN dependencies "\n" ZARN_CONFIG_DEPENDENCIES)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZarnConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ZarnConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Zarn)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZarnConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/ZarnConfig.cmake ${PROJECT_BINARY_DIR}/ZarnConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Zarn)
  # pkg-config for builds without CMake: every library, highest layer first. The prefix is
  # found from where zarn.pc lies, so an install with --prefix or DESTDIR stays right.
  set(ZARN_PC_LIBS "")
  foreach(lib IN LISTS ZARN_LIBRARIES)
    string(PREPEND ZARN_PC_LIBS "-l${lib} ")
  endforeach()
  string(STRIP "${ZARN_PC_LIBS}" ZARN_PC_LIBS)
  get_property(requires GLOBAL PROPERTY ZARN_PC_REQUIRES)
  list(JOIN requires " " ZARN_PC_REQUIRES)
  file(RELATIVE_PATH ZARN_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
    ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" ZARN_PC_TO_PREFIX "${ZARN_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/zarn.pc.in ${PROJECT_BINARY_DIR}/zarn.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/zarn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
