# libarchive is tolvane's alone: the command links it (for convert), the
# library and the DOS programs do not.
#   cmake -DREADELF=... -DTOLVANE=... -DOTHERS="a;b;..." -P linked_libraries.cmake
function(needed file out)
  execute_process(COMMAND ${READELF} -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf -d ${file} failed")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" lines "${dynamic}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

needed(${TOLVANE} tolvane_needs)
if(NOT tolvane_needs MATCHES "libarchive\\.so")
  message(FATAL_ERROR "tolvane does not link libarchive: ${tolvane_needs}")
endif()
foreach(other ${OTHERS})
  needed(${other} other_needs)
  if(other_needs MATCHES "libarchive")
    message(FATAL_ERROR "${other} links libarchive: ${other_needs}")
  endif()
endforeach()
