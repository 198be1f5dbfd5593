# The built module exports exactly the two entry points the host resolves: every symbol it
# defines in its dynamic symbol table (an ELF module, read with nm -D, any binding: weak and
# unique ones too) or names in its export table (a Windows DLL, read with objdump -p).
#   cmake -DTOOL=<nm or objdump> -DFORMAT=<elf or pe> -DMODULE=<module> -P Exports.cmake
cmake_minimum_required(VERSION 3.20)
set(expected EffectMain PluginDataEntryFunction)

if(FORMAT STREQUAL "elf")
  set(arguments -D --defined-only)
  set(pattern "^[0-9a-fA-F]* +[A-Za-z] +([^ ]+)$")
elseif(FORMAT STREQUAL "pe")
  set(arguments -p)
  # Rows of the name pointer table: "[   0] EffectMain", or "[   0] +base[   1] 0000 EffectMain".
  set(pattern "^\t\\[ *[0-9]+\\] (\\+base\\[ *[0-9]+\\] +[0-9a-fA-F]+ +)?([^ ]+)$")
else()
  message(FATAL_ERROR "FORMAT must be elf or pe")
endif()
execute_process(COMMAND ${TOOL} ${arguments} ${MODULE} OUTPUT_VARIABLE listing
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed on ${MODULE}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(exported "")
set(in_table FALSE)
foreach(line IN LISTS lines)
  if(FORMAT STREQUAL "pe")
    # Only the rows under the name pointer table's heading count.
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(in_table TRUE)
      continue()
    elseif(NOT line MATCHES "^\t")
      set(in_table FALSE)
    endif()
    if(in_table AND line MATCHES "${pattern}")
      list(APPEND exported "${CMAKE_MATCH_2}")
    endif()
  elseif(line MATCHES "${pattern}")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()

list(SORT exported)
if(NOT exported STREQUAL expected)
  string(REPLACE ";" "\n  " shown "${exported}")
  message(FATAL_ERROR "the module exports\n  ${shown}\nand should export exactly: ${expected}")
endif()
message(STATUS "exports: ${exported}")
