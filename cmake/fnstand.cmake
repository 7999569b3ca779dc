# Helpers shared by every folder's CMakeLists.txt.

# Adds each listed folder that has a CMakeLists.txt.
function(fnstand_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Adds every direct subfolder that has a CMakeLists.txt (tests/, fuzz/, bench/).
function(fnstand_all_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(dir IN LISTS children)
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${dir}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# fnstand_library(NAME SOURCES ... DEPS ...): one static library per src/ folder.
# Headers are included as "folder/file.h" from src/.
function(fnstand_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# fnstand_test(NAME SOURCES ... DEPS ... [LABELS ...]): a GoogleTest executable registered with ctest.
function(fnstand_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    FNSTAND_SOURCE_DIR="${PROJECT_SOURCE_DIR}" FNSTAND_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # The discovered tests' properties reach ctest as one flat list, so a list of labels would lose
  # all but its first (and the time-out after it): the labels go as one text, "unit:integration",
  # which `ctest -L integration` still finds. Tests that run programs over ptys get more time.
  set(labels unit ${A_LABELS})
  string(JOIN ":" label_text ${labels})
  set(timeout 120)
  if("integration" IN_LIST A_LABELS)
    set(timeout 300)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS "${label_text}" TIMEOUT ${timeout})
endfunction()

# fnstand_fuzz(NAME SOURCE DEPS ...): a fuzz target. In a fuzz build it is a libFuzzer
# executable that ctest runs for FNSTAND_FUZZ_SECONDS over a copy of its corpus; in every build a
# replay executable runs the committed corpus (fuzz/corpus/NAME) as an ordinary test.
function(fnstand_fuzz name source)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  set(corpus "${PROJECT_SOURCE_DIR}/fuzz/corpus/${name}")
  add_executable(${name}_replay ${source} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${A_DEPS})
  # The replay twin runs every check on every input (fuzz/sample.h).
  target_compile_definitions(${name}_replay PRIVATE FNSTAND_FUZZ_REPLAY)
  add_test(NAME ${name}.replay COMMAND ${name}_replay ${corpus})
  set_tests_properties(${name}.replay PROPERTIES LABELS "unit;fuzz" TIMEOUT 120)
  if(FNSTAND_FUZZ)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE ${A_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(work "${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus")
    add_test(NAME ${name}.run COMMAND ${CMAKE_COMMAND}
      -DFUZZER=$<TARGET_FILE:${name}> -DCORPUS=${corpus} -DWORK=${work} -DSECONDS=${FNSTAND_FUZZ_SECONDS}
      -P ${PROJECT_SOURCE_DIR}/fuzz/run_fuzzer.cmake)
    set_tests_properties(${name}.run PROPERTIES LABELS "fuzz" TIMEOUT 300)
  endif()
endfunction()
