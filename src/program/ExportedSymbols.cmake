# Writes the program's dynamic symbol list: exactly the program's own symbols (namespace zn) that its
# run-time modules call, read off their undefined symbols. The program exports those and nothing else:
# every other library's symbol look-ups at start pass its table, so a short one costs no memory.
#   cmake -DNM=nm -DOUT=FILE -DMODULES="a.so;b.so" -P ExportedSymbols.cmake
set(symbols)
foreach(module ${MODULES})
  execute_process(COMMAND ${NM} -D --undefined-only ${module} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} cannot read ${module}")
  endif()
  string(REGEX MATCHALL "_Z[A-Za-z0-9_]*2zn[A-Za-z0-9_]*" found "${listing}")
  list(APPEND symbols ${found})
endforeach()
list(REMOVE_DUPLICATES symbols)
list(SORT symbols)
set(text "/* Written by the build (src/program/ExportedSymbols.cmake). */\n{\n")
foreach(s ${symbols})
  string(APPEND text "  ${s};\n")
endforeach()
string(APPEND text "};\n")
# Rewritten only when it changes, so the program is linked again only then.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUT} "${text}")
endif()
