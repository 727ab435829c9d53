# The manufacturer table of ZelPnpId, generated from Debian's hwdata registry.
set(ZEL_PNP_IDS /usr/share/hwdata/pnp.ids CACHE FILEPATH "PNP ID registry (tab-separated)")
set(pnpTable ${CMAKE_BINARY_DIR}/library/ZelPnpIdTable.inc)
set(pnpDepends ${CMAKE_SOURCE_DIR}/cmake/ZelPnpIdTable.cmake)
if(EXISTS ${ZEL_PNP_IDS})
  list(APPEND pnpDepends ${ZEL_PNP_IDS})
endif()
add_custom_command(OUTPUT ${pnpTable}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${ZEL_PNP_IDS} -DOUTPUT=${pnpTable} -P ${CMAKE_SOURCE_DIR}/cmake/ZelPnpIdTable.cmake
  DEPENDS ${pnpDepends}
  COMMENT "Generating the manufacturer table")
target_sources(zel_library PRIVATE ${pnpTable})
