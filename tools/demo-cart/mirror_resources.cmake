# Brings the product tree's translator tools and library glue into the demo's resources tree as
# real files (the resource hash skips symbolic links): changed files are copied, files the product
# no longer has are removed. Run on every build; unchanged files are left as they are.
foreach(sub sdk tools)
  if(NOT EXISTS ${SRC}/${sub})
    file(REMOVE_RECURSE ${DST}/${sub})
    continue()
  endif()
  file(GLOB_RECURSE copied RELATIVE ${DST}/${sub} ${DST}/${sub}/*)
  foreach(f IN LISTS copied)
    if(NOT EXISTS ${SRC}/${sub}/${f})
      file(REMOVE ${DST}/${sub}/${f})
    endif()
  endforeach()
  file(COPY ${SRC}/${sub} DESTINATION ${DST})
endforeach()
