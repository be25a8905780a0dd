# Assembles the resources folder beside the host from the source tree's resources/, the headers
# the game library build compiles against (each from its one source) and the built translator
# tools. Everything hashed into a library's stamp ("classes", "sdk", "tools") is a real file, since
# the resource hash skips symbolic links; "releases.txt" stays a link, as it is not hashed and the
# player may fill it in. Run on every build: unchanged files keep their time stamps, files that
# vanished from their source are removed.
#
# -DSRC=<resources/> -DDST=<bin/resources> -DHEADERS=<dest=source;...> -DTOOLS=<file;...>
cmake_minimum_required(VERSION 3.25)
if(IS_SYMLINK ${DST})
  file(REMOVE ${DST})
endif()
file(MAKE_DIRECTORY ${DST})

set(expected "")
file(GLOB_RECURSE sources RELATIVE ${SRC} ${SRC}/*)
foreach(f IN LISTS sources)
  if(f STREQUAL "releases.txt")
    if(NOT IS_SYMLINK ${DST}/${f})
      file(REMOVE ${DST}/${f})
      file(CREATE_LINK ${SRC}/${f} ${DST}/${f} SYMBOLIC)
    endif()
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${SRC}/${f} ${DST}/${f} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  list(APPEND expected ${f})
endforeach()

foreach(pair IN LISTS HEADERS)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 dest)
  list(GET pair 1 source)
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${DST}/sdk/include/${dest}
                  COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND expected sdk/include/${dest})
endforeach()

foreach(tool IN LISTS TOOLS)
  get_filename_component(name ${tool} NAME)
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${tool} ${DST}/tools/${name} COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND expected tools/${name})
endforeach()

# Leftovers of removed sources would change the resource hash for nothing, or ship stale headers.
foreach(sub classes sdk tools)
  file(GLOB_RECURSE present RELATIVE ${DST} ${DST}/${sub}/*)
  foreach(f IN LISTS present)
    if(NOT f IN_LIST expected)
      file(REMOVE ${DST}/${f})
    endif()
  endforeach()
endforeach()
