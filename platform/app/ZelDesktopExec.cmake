# The Exec value of a desktop file that runs `program` with no arguments: the path quoted, with the four
# characters a quoted argument escapes, then every % doubled (a bare % starts a field code), then the
# escapes of a string value.
function(zel_desktop_exec program out)
  set(v "${program}")
  string(REPLACE "\\" "\\\\" v "${v}")
  string(REPLACE "\"" "\\\"" v "${v}")
  string(REPLACE "`" "\\`" v "${v}")
  string(REPLACE "$" "\\$" v "${v}")
  set(v "\"${v}\"")
  # GLib refuses a file whose program it cannot find, and looks it up before it undoes the %%: a path
  # holding a % is given to env, which it finds.
  if(v MATCHES "%")
    set(v "env ${v}")
  endif()
  string(REPLACE "%" "%%" v "${v}")
  string(REPLACE "\\" "\\\\" v "${v}")
  string(REPLACE "\n" "\\n" v "${v}")
  string(REPLACE "\t" "\\t" v "${v}")
  string(REPLACE "\r" "\\r" v "${v}")
  set(${out} "${v}" PARENT_SCOPE)
endfunction()

# As a script: cmake -DZEL_DESKTOP_IN=... -DZEL_DESKTOP_OUT=... -DZEL_DESKTOP_PROGRAM=... -P this file.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  zel_desktop_exec("${ZEL_DESKTOP_PROGRAM}" ZEL_DESKTOP_EXEC)
  configure_file("${ZEL_DESKTOP_IN}" "${ZEL_DESKTOP_OUT}" @ONLY)
endif()
