# Removes every file under TREE that LIST (one path a line) does not name,
# so that the archive packed from TREE holds the current content only.
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${LIST} wanted)
file(GLOB_RECURSE present LIST_DIRECTORIES false ${TREE}/*)
foreach(file IN LISTS present)
  if(NOT file IN_LIST wanted)
    message(STATUS "Removing ${file}: no longer part of the show")
    file(REMOVE ${file})
  endif()
endforeach()
