# Run by CTest (program_brings_help_viewer): asks Ninja for every command a
# build of the target `tavrin` alone would run, building nothing, and fails
# unless the help viewer's link is among them.
# -DNINJA=... -DBUILD_DIR=... -DVIEWER=<the viewer's file>
execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t commands tavrin
                OUTPUT_VARIABLE commands ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ninja -t commands tavrin failed (${status}): ${errors}")
endif()
file(RELATIVE_PATH viewer ${BUILD_DIR} ${VIEWER})
string(FIND "${commands}" " -o ${viewer} " at)
if(at EQUAL -1)
  message(FATAL_ERROR "Building tavrin alone does not build ${viewer}: Help > Contents would find no viewer")
endif()
message(STATUS "Building tavrin alone builds ${viewer}")
