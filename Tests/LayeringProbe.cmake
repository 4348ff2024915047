# Runs one layering probe (Tests/CMakeLists.txt): builds TARGET, whose source includes HEADER from a library
# that must not see it, and passes only when that build fails for want of HEADER. A header that was renamed
# or moved is not found either, whatever the layers allow, so the probe first checks that it still exists.
if(NOT EXISTS "${SOURCE}")
  message(FATAL_ERROR "${SOURCE} does not exist, so the probe would prove nothing: probe a header that does")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target "${TARGET}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REPLACE "." "\\." pattern "${HEADER}")
if(result EQUAL 0)
  message(FATAL_ERROR "${TARGET} built: its library sees ${HEADER}\n${output}")
elseif(NOT output MATCHES "${pattern}'?:? (No such file or directory|file not found)")
  message(FATAL_ERROR "${TARGET} failed, but not for want of the header:\n${output}")
endif()
