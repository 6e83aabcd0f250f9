# cmake -DLAYER=name -DFILES=a|b -DALLOWED=dir|dir -DSRC=src [-DSTAMP=file] -P check_includes.cmake
#
# Fails when one of FILES includes "D/..." for a folder D of SRC that is
# not in ALLOWED; writes STAMP when every include is allowed.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" files "${FILES}")
string(REPLACE "|" ";" allowed "${ALLOWED}")
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${SRC} ${SRC}/*)
set(folders)
foreach(e ${entries})
  if(IS_DIRECTORY ${SRC}/${e})
    list(APPEND folders ${e})
  endif()
endforeach()

set(wrong "")
foreach(f ${files})
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\"/>]+/")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\"/>]+)/.*" "\\1" top "${line}")
    if(top IN_LIST folders AND NOT top IN_LIST allowed)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*" "" what "${line}")
      string(APPEND wrong "  ${f}: includes ${what}\n")
    endif()
  endforeach()
endforeach()

if(wrong)
  string(REPLACE ";" ", " shown "${allowed}")
  message(FATAL_ERROR "layer ${LAYER} may include only the public headers and ${shown}:\n${wrong}")
endif()
if(STAMP)
  file(WRITE ${STAMP} "")
endif()
