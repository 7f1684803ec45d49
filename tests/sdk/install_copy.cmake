# Installs the build tree BUILD into a fresh PREFIX: the copy of the libraries that the tests in
# tests/sdk/ build calling programs against (cmake -DBUILD=... -DPREFIX=... -P install_copy.cmake).
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install ${BUILD} --prefix ${PREFIX} failed")
endif()
