# One static library per source folder. Sources are picked up from the folder
# (and its sub-folders) so that adding a unit needs no edit here. Widgets and
# dialogs live in the folder's "ui" sub-folder, which is a library of its own
# (qorp_<folder>_ui): the logic libraries never see Qt Widgets.
#
#   qorp_library(<name> <folder> [PUBLIC deps...] [PRIVATE deps...])
#   qorp_ui_library(<folder> [PUBLIC deps...] [PRIVATE deps...])
#
# A dependency is PUBLIC only when the library's own headers need it.
function(_qorp_glob out folder exclude_ui)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/src/${folder}/*.h)
  if(exclude_ui)
    list(FILTER _srcs EXCLUDE REGEX "/src/${folder}/ui/")
  endif()
  # The program's entry point is built on its own.
  list(FILTER _srcs EXCLUDE REGEX "/src/app/QORP\\.cpp$")
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

function(_qorp_add name)
  cmake_parse_arguments(_A "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  set(_cpp ${_A_SOURCES})
  list(FILTER _cpp INCLUDE REGEX "\\.cpp$")
  if(_cpp)
    add_library(${name} STATIC ${_A_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${_A_PUBLIC} PRIVATE ${_A_PRIVATE})
  else()
    # Only headers so far: an interface library that passes its uses on.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${_A_PUBLIC} ${_A_PRIVATE})
  endif()
endfunction()

function(qorp_library name folder)
  _qorp_glob(_srcs ${folder} TRUE)
  _qorp_add(${name} SOURCES ${_srcs} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QORP_LOGIC_LIBRARIES ${name})
endfunction()

function(qorp_ui_library folder)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/src/${folder}/ui/*.cpp ${CMAKE_SOURCE_DIR}/src/${folder}/ui/*.h)
  _qorp_add(qorp_${folder}_ui SOURCES ${_srcs} PUBLIC qorp_${folder} Qt6::Widgets ${ARGN})
endfunction()

# Fails the configuration when a logic library reaches Qt Widgets through
# any of its dependencies, direct or not.
function(_qorp_closure target out)
  set(_seen ${${out}})
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(_aliased ${target} ALIASED_TARGET)
  if(_aliased)
    set(target ${_aliased})
  endif()
  list(FIND _seen ${target} _i)
  if(NOT _i EQUAL -1)
    return()
  endif()
  list(APPEND _seen ${target})
  get_target_property(_type ${target} TYPE)
  set(_deps "")
  if(NOT _type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(_l ${target} LINK_LIBRARIES)
    if(_l)
      list(APPEND _deps ${_l})
    endif()
  endif()
  get_target_property(_il ${target} INTERFACE_LINK_LIBRARIES)
  if(_il)
    list(APPEND _deps ${_il})
  endif()
  foreach(_d ${_deps})
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _d "${_d}")
    _qorp_closure(${_d} _seen)
  endforeach()
  set(${out} ${_seen} PARENT_SCOPE)
endfunction()

function(qorp_check_layering)
  get_property(_libs GLOBAL PROPERTY QORP_LOGIC_LIBRARIES)
  foreach(_lib ${_libs})
    set(_all "")
    _qorp_closure(${_lib} _all)
    foreach(_forbidden Qt6::Widgets Qt::Widgets)
      if(TARGET ${_forbidden})
        get_target_property(_real ${_forbidden} ALIASED_TARGET)
        if(NOT _real)
          set(_real ${_forbidden})
        endif()
        list(FIND _all ${_real} _hit)
        if(NOT _hit EQUAL -1)
          message(FATAL_ERROR "Layering: the logic library ${_lib} pulls in ${_forbidden}. "
                              "Widgets belong in src/<folder>/ui or src/app.")
        endif()
      endif()
    endforeach()
  endforeach()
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
  target_link_libraries(${_exe} PRIVATE ${ARGN} qorp_test_support qorp_test_main GTest::gtest GTest::gmock)
  target_include_directories(${_exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${_exe} PRIVATE
    QORP_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data"
    QORP_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # What CTest preloads into every test (tests/CMakeLists.txt says why).
  set(_preload)
  if(TARGET qorp_test_preload)
    add_dependencies(${_exe} qorp_test_preload)
    set(_preload ENVIRONMENT_MODIFICATION "LD_PRELOAD=path_list_prepend:$<TARGET_FILE:qorp_test_preload>")
  endif()
  gtest_discover_tests(${_exe}
    DISCOVERY_MODE PRE_TEST
    # Listing the tests of a program must not fail on a busy machine.
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES TIMEOUT 600 ${_preload})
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
