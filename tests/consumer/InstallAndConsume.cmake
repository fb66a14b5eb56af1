# A user's project built against the library in each way a user takes it, shared and static:
#  - the shared build tree installed into a private prefix, then found with
#    find_package(Zarn COMPONENTS ...) and, without CMake, through pkg-config;
#  - the library built static inside the project (add_subdirectory, no build type), whose
#    install is then found the same two ways (pkg-config --static).
# Neither the projects nor the pkg-config builds ask for a language level of their own.
# Arguments: BUILD_DIR SOURCE_DIR CONSUMER_DIR WORK_DIR GENERATOR CXX_COMPILER [LAUNCHER] JOBS
file(REMOVE_RECURSE ${WORK_DIR})
set(common -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
if(LAUNCHER)
  list(APPEND common -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endfunction()

# Configures, builds and runs the consumer project in <dir>, with the extra cmake arguments.
function(consume_with_cmake dir)
  run("configure ${dir}" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${dir} ${common} ${ARGN})
  run("build ${dir}" ${CMAKE_COMMAND} --build ${dir} -j ${JOBS})
  run("run ${dir}/consumer" ${dir}/consumer)
endfunction()

# Builds and runs the consumer's source with the compiler and pkg-config's flags alone.
function(consume_with_pkg_config prefix name)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  execute_process(COMMAND pkg-config ${ARGN} --cflags --libs zarn
    RESULT_VARIABLE rc OUTPUT_VARIABLE flags ERROR_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc)
    message(FATAL_ERROR "pkg-config ${ARGN} --cflags --libs zarn failed (${rc}): ${flags}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run("pkg-config build ${name}" ${CXX_COMPILER} ${CONSUMER_DIR}/main.cpp ${flags}
    -Wl,-rpath,${prefix}/lib -o ${WORK_DIR}/${name})
  run("run ${name}" ${WORK_DIR}/${name})
endfunction()

find_program(PKG_CONFIG pkg-config)
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is missing")
endif()

set(shared ${WORK_DIR}/shared)
run("install of the build tree" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${shared})
consume_with_cmake(${WORK_DIR}/find-shared -DCMAKE_PREFIX_PATH=${shared} -DCMAKE_BUILD_RPATH=${shared}/lib)
consume_with_pkg_config(${shared} pkg-config-shared)

set(static ${WORK_DIR}/static)
consume_with_cmake(${WORK_DIR}/subdirectory-static -DZARN_SOURCE_DIR=${SOURCE_DIR} -DBUILD_SHARED_LIBS=OFF)
run("install of the static libraries" ${CMAKE_COMMAND} --install ${WORK_DIR}/subdirectory-static --prefix ${static})
file(GLOB shared_objects ${static}/lib/*.so*)
if(shared_objects)
  message(FATAL_ERROR "BUILD_SHARED_LIBS=OFF built shared libraries: ${shared_objects}")
endif()
consume_with_cmake(${WORK_DIR}/find-static -DCMAKE_PREFIX_PATH=${static})
consume_with_pkg_config(${static} pkg-config-static --static)
