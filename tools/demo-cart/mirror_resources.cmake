# Copies the product tree's translator tools and library glue into the demo's resources tree as
# real files (the resource hash skips symbolic links), replacing earlier copies.
foreach(sub sdk tools)
  file(REMOVE_RECURSE ${DST}/${sub})
  if(EXISTS ${SRC}/${sub})
    file(COPY ${SRC}/${sub} DESTINATION ${DST} FOLLOW_SYMLINK_CHAIN)
  endif()
endforeach()
