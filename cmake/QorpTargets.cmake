# One static library per source folder. Sources are picked up from the folder
# (and its sub-folders) so that adding a unit needs no edit here.
function(qorp_library name folder)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/src/${folder}/*.h)
  list(FILTER _srcs EXCLUDE REGEX "/main\\.cpp$")
  set(_cpp ${_srcs})
  list(FILTER _cpp INCLUDE REGEX "\\.cpp$")
  if(_cpp)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# One test program per folder of tests/, discovered by CTest. Tests never
# depend on the host's locale, time zone or current folder.
function(qorp_tests folder)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  set(_exe tests_${folder})
  add_executable(${_exe} ${_srcs})
  target_link_libraries(${_exe} PRIVATE ${ARGN} qorp_test_main GTest::gtest GTest::gmock)
  target_include_directories(${_exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${_exe} PRIVATE
    QORP_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data"
    QORP_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${_exe}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES TIMEOUT 600)
endfunction()

# Adds every sub-folder of the calling folder that has a CMakeLists.txt
# (tools, benchmarks and fuzz targets each live in a folder of their own).
function(qorp_add_subfolders)
  file(GLOB _dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_d ${_dirs})
    if(IS_DIRECTORY ${_d} AND EXISTS ${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endfunction()
