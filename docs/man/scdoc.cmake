# SPDX-License-Identifier: GPL-3.0-or-later
# Runs scdoc on one page and compresses the result for installing:
#   cmake -DSCDOC=... -DGZIP=... -DIN=page.scd -DOUT=page -P scdoc.cmake
# A failed run leaves no page behind, so the next build tries again.
execute_process(COMMAND ${SCDOC} INPUT_FILE ${IN} OUTPUT_FILE ${OUT}.tmp
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "scdoc ${IN}: ${err}")
endif()
execute_process(COMMAND ${GZIP} -9n INPUT_FILE ${OUT}.tmp OUTPUT_FILE ${OUT}.gz RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}.tmp ${OUT}.gz)
  message(FATAL_ERROR "gzip ${OUT} failed")
endif()
file(RENAME ${OUT}.tmp ${OUT})
