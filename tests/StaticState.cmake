# The module's writable static data holds the process-wide values and nothing else:
# every symbol that nm places in .data, .bss or their thread-local kin must be one of
# these, and each of the values must be there.
#   cmake -DNM=<nm> -DMODULE=<Notchcraft.so> -P StaticState.cmake
cmake_minimum_required(VERSION 3.20)
set(values
    Notchcraft_rulerType Notchcraft_sides Notchcraft_baseline Notchcraft_shapeOfDivisions
    Notchcraft_typeOfDivisions Notchcraft_enableNumbers Notchcraft_enableTracking
    Notchcraft_enablePrefix Notchcraft_enableSuffix Notchcraft_ScriptValuesReceived
    Notchcraft_GAP_value)
# What the toolchain puts there itself: the start-up and tear-down bookkeeping of crtstuff,
# the references the exception tables make to the personality routine and to the types the
# dispatcher catches, and the linker's section boundary marks (clang's link keeps them).
set(toolchain
    completed.0 __dso_handle __TMC_END__
    DW.ref.__gxx_personality_v0 DW.ref._ZTIi DW.ref._ZTISt9bad_alloc
    __bss_start _edata _end)

execute_process(COMMAND ${NM} -f sysv ${MODULE} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(found "")
set(strangers "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([^| ]+) *\\|[^|]*\\|[^|]*\\|[^|]*\\|[^|]*\\|[^|]*\\|(.*)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" section)
  if(NOT section MATCHES "^\\.(t?data|t?bss)(\\..*)?$" OR section MATCHES "^\\.data\\.rel\\.ro")
    continue()
  endif()
  if(name IN_LIST values)
    list(APPEND found ${name})
  elseif(NOT name IN_LIST toolchain)
    list(APPEND strangers "${name} (${section})")
  endif()
endforeach()
foreach(value IN LISTS values)
  if(NOT value IN_LIST found)
    list(APPEND strangers "missing: ${value}")
  endif()
endforeach()
if(strangers)
  string(REPLACE ";" "\n  " shown "${strangers}")
  message(FATAL_ERROR "writable static data other than the process-wide values:\n  ${shown}")
endif()
list(LENGTH found count)
message(STATUS "writable static data: the ${count} process-wide values and the toolchain's own")
