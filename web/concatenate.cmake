# The worker script: the emscripten glue (GLUE), the zip library (ZIP_LIBRARY) and the worker's
# own code (WORKER), one after another in OUTPUT, so that the page fetches it once.
file(WRITE ${OUTPUT} "")
foreach(part IN ITEMS ${GLUE} ${ZIP_LIBRARY} ${WORKER})
  file(READ ${part} content)
  file(APPEND ${OUTPUT} "${content}\n")
endforeach()
