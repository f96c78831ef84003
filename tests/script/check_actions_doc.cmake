# Fails when docs/actions.md is not what the built kelp prints for
# "kelp sqp actions --markdown": the reference is generated from the
# engine's action declarations and must never be edited by hand.
execute_process(COMMAND ${KELP} sqp actions --markdown
                OUTPUT_VARIABLE generated RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kelp sqp actions --markdown failed (${status}): ${errors}")
endif()
if(NOT EXISTS ${DOC})
  message(FATAL_ERROR "${DOC} is missing; write it with: build/kelp sqp actions --markdown > docs/actions.md")
endif()
file(READ ${DOC} committed)
if(NOT generated STREQUAL committed)
  message(FATAL_ERROR "docs/actions.md differs from what kelp prints for the actions' declarations; "
                      "regenerate it with: build/kelp sqp actions --markdown > docs/actions.md")
endif()
