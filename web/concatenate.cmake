# The worker script: the emscripten glue (GLUE) and the worker's own code (WORKER), one after
# the other in OUTPUT, so that the page fetches it once.
file(WRITE ${OUTPUT} "")
foreach(part IN ITEMS ${GLUE} ${WORKER})
  file(READ ${part} content)
  file(APPEND ${OUTPUT} "${content}\n")
endforeach()
