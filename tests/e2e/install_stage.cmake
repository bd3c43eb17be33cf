# Installs the build into STAGE_DIR through DESTDIR, for PREFIX, as a packager
# would: cmake -P install_stage.cmake -DBUILD_DIR=... -DSTAGE_DIR=... -DPREFIX=...
foreach(var BUILD_DIR STAGE_DIR PREFIX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${STAGE_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE_DIR} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
