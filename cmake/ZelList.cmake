# The typed lists: one module per element type, generated from the templates in type/list/ by zel_list().
# The element types of the system are listed in type/list/ZelListTypes.cmake (one zel_list line each).

get_filename_component(ZEL_LIST_TEMPLATE_DIR ${CMAKE_CURRENT_LIST_DIR}/../type/list ABSOLUTE)
# The fragments are read with file(READ), so they are named as configure inputs here.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${ZEL_LIST_TEMPLATE_DIR}/ZelList.ordered.h.in ${ZEL_LIST_TEMPLATE_DIR}/ZelList.ordered.cc.in
             ${ZEL_LIST_TEMPLATE_DIR}/ZelList.interprocess.h.in ${ZEL_LIST_TEMPLATE_DIR}/ZelList.interprocess.cc.in)

# zel_list(<Type> <header> <holding> <ordering> [interprocess])
#   Type          the element type, such as ZelText; it names the module ZelList_<Type>
#   header        the element type's header, from the repository root, such as type/ZelText.h
#   holding       none       the list holds nothing (plain values, records without heap members)
#                 ZelRetain  ZelRetain when an element is stored, ZelRelease when it leaves (heap handles)
#                 own        <Type>_retain / <Type>_release (records with heap members, handles with a retain)
#   ordering      ordered    the element type has <Type>_areEqual and <Type>_isLessThan: the list gets sort,
#                            remove-duplicates and the list comparisons
#                 unordered  it has not: the list has none of the four
#   interprocess  the element type has <Type>_getInterprocessJson: the list gets its interprocess forms
# Writes ZelList_<Type>.h and ZelList_<Type>.cc into ZEL_LIST_OUTPUT_DIR (default <build>/type/list, so
# they are included as "type/list/ZelList_<Type>.h") and appends the .cc to ZEL_LIST_SOURCES in the
# caller's scope. Every member is recorded in the global property ZEL_LIST_MEMBERS as
# Type|ordered or unordered|interprocess or plain|folder of its header in the build tree.
function(zel_list type header holding ordering)
  set(T ${type})
  set(HEADER ${header})
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${header})
    message(FATAL_ERROR "zel_list(${type}): no header ${header} in the source tree")
  endif()

  if(holding STREQUAL "none")
    set(HOLDS false)
    set(HOLD "")
    set(UNHOLD "")
  elseif(holding STREQUAL "ZelRetain")
    set(HOLDS true)
    set(HOLD " ZelRetain(value); ")
    set(UNHOLD " ZelRelease(value); ")
  elseif(holding STREQUAL "own")
    set(HOLDS true)
    set(HOLD " ${type}_retain(value); ")
    set(UNHOLD " ${type}_release(value); ")
  else()
    message(FATAL_ERROR "zel_list(${type}): holding is none, ZelRetain or own, not '${holding}'")
  endif()

  set(fragments)
  if(ordering STREQUAL "ordered")
    list(APPEND fragments ordered)
  elseif(NOT ordering STREQUAL "unordered")
    message(FATAL_ERROR "zel_list(${type}): ordering is ordered or unordered, not '${ordering}'")
  endif()
  set(forms plain)
  foreach(flag ${ARGN})
    if(flag STREQUAL "interprocess")
      list(APPEND fragments interprocess)
      set(forms interprocess)
    else()
      message(FATAL_ERROR "zel_list(${type}): unknown flag '${flag}'")
    endif()
  endforeach()

  if(ZEL_LIST_OUTPUT_DIR)
    set(out ${ZEL_LIST_OUTPUT_DIR})
  else()
    set(out ${CMAKE_BINARY_DIR}/type/list)
  endif()
  file(RELATIVE_PATH OUTPUT_INCLUDE_DIR ${CMAKE_BINARY_DIR} ${out})

  foreach(kind h cc)
    set(ZEL_LIST_ORDERED "")
    set(ZEL_LIST_INTERPROCESS "")
    foreach(fragment ${fragments})
      set(path ${ZEL_LIST_TEMPLATE_DIR}/ZelList.${fragment}.${kind}.in)
      file(READ ${path} text)
      string(CONFIGURE "${text}" text @ONLY)
      string(TOUPPER ${fragment} name)
      set(ZEL_LIST_${name} "${text}")
    endforeach()
    set(path ${ZEL_LIST_TEMPLATE_DIR}/ZelList.${kind}.in)
    configure_file(${path} ${out}/ZelList_${type}.${kind} @ONLY)
  endforeach()

  set(ZEL_LIST_SOURCES ${ZEL_LIST_SOURCES} ${out}/ZelList_${type}.cc PARENT_SCOPE)
  set_property(GLOBAL APPEND PROPERTY ZEL_LIST_MEMBERS "${type}|${ordering}|${forms}|${OUTPUT_INCLUDE_DIR}")
endfunction()
