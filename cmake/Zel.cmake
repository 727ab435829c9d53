# Build helpers shared by every folder, so that adding a module or a test folder never edits this file.

# Adds every direct subfolder of DIR that has a CMakeLists.txt.
function(zel_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

function(zel_add_optional_subdirectory dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# One layer of the system's own code: every .cc below the folder (recursively) in an object library.
# EXCLUDE names files (relative to the folder) that are built elsewhere, such as the one that defines `main`.
# zel_layer(<name> [LIBS lib...] [EXCLUDE file...])
function(zel_layer name)
  cmake_parse_arguments(L "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(excluded ${L_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  list(APPEND sources ${L_UNPARSED_ARGUMENTS})
  if(NOT sources)
    return()
  endif()
  add_library(${name} OBJECT ${sources})
  target_link_libraries(${name} PUBLIC ${L_LIBS})
  set_property(GLOBAL APPEND PROPERTY ZEL_SYSTEM_LAYERS ${name})
endfunction()

# The static library `Zel` holds every layer; it links what the layers link.
function(zel_finish_system_library)
  get_property(layers GLOBAL PROPERTY ZEL_SYSTEM_LAYERS)
  set(objects)
  foreach(layer ${layers})
    list(APPEND objects $<TARGET_OBJECTS:${layer}>)
  endforeach()
  add_library(Zel STATIC ${objects})
  target_link_libraries(Zel PUBLIC ${layers})
endfunction()

# A platform library: every .cc directly in the calling folder.
# zel_platform_library(<name> SHARED|STATIC [LIBS lib...])
function(zel_platform_library name kind)
  cmake_parse_arguments(L "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(${name} ${kind} ${sources} ${L_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PUBLIC ${L_LIBS})
  if(kind STREQUAL "SHARED")
    set_target_properties(${name} PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  endif()
endfunction()

# One GoogleTest binary per test folder: every .cc in the calling folder.
# zel_test(<name> LABELS label... [LIBS lib...] [ENV VAR=value...])
function(zel_test name)
  cmake_parse_arguments(T "" "" "LABELS;LIBS;ENV;SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  add_executable(${name} ${sources} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} zel_test_support GTest::gtest GTest::gmock)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600)
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# zel_list(): the generated typed-list modules.
include(${CMAKE_CURRENT_LIST_DIR}/ZelList.cmake)

# pkg_check_modules(<prefix> REQUIRED IMPORTED_TARGET <module>...), with a target that is the same on every
# configure. pkg-config gives some include folders as "-isystem DIR" among the other flags (libzmq's
# mit-krb5): CMake's module moves them into the include folders on the first configure only and reads them
# back unmoved from its cache on later ones, which changed every compile command of a second configure.
macro(zel_pkg_modules prefix)
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${ARGN})
  zel_pkg_target_includes(${prefix})
endmacro()

function(zel_pkg_target_includes prefix)
  set(folders ${${prefix}_INCLUDE_DIRS})
  set(flags)
  set(folder_next FALSE)
  foreach(flag IN LISTS ${prefix}_CFLAGS_OTHER)
    if(folder_next)
      list(APPEND folders ${flag})
      set(folder_next FALSE)
    elseif(flag STREQUAL "-isystem")
      set(folder_next TRUE)
    elseif(flag MATCHES "^-isystem(.+)$")
      list(APPEND folders ${CMAKE_MATCH_1})
    else()
      list(APPEND flags ${flag})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set_property(TARGET PkgConfig::${prefix} PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${folders})
  set_property(TARGET PkgConfig::${prefix} PROPERTY INTERFACE_COMPILE_OPTIONS ${flags})
endfunction()
