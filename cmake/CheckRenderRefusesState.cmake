# cmake -DRENDER=<r7qx_render> -DBUNDLE=<R7QX.vst3> -DSTATE=<path> -DEXPECT=<regex> -DOUT=<wav>
#       [-DMAKE_FIFO=ON -DMKFIFO=<path to mkfifo>] -P CheckRenderRefusesState.cmake
# Fails unless `r7qx_render --state STATE` ends within a minute with exit code 1 and a message
# matching EXPECT on its error output: a hang, a crash or an uncaught exception fails the test.
# MAKE_FIFO=ON creates STATE as a FIFO first (nothing ever writes to it).
if(MAKE_FIFO)
  file(REMOVE "${STATE}")
  execute_process(COMMAND "${MKFIFO}" "${STATE}" RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "mkfifo ${STATE} failed")
  endif()
endif()
execute_process(
  COMMAND "${RENDER}" --bundle "${BUNDLE}" --state "${STATE}" --length 0.1 --out "${OUT}"
  TIMEOUT 60
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(MAKE_FIFO)
  file(REMOVE "${STATE}")
endif()
if(NOT rc STREQUAL "1")
  message(FATAL_ERROR "r7qx_render --state ${STATE}: exit '${rc}' (wanted 1)\n${out}${err}")
endif()
if(NOT err MATCHES "${EXPECT}")
  message(FATAL_ERROR "r7qx_render --state ${STATE}: no message matching '${EXPECT}'\n${err}")
endif()
message(STATUS "refused as wanted: ${err}")
