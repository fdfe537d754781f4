# The benchmark runs the built program as the end-to-end tests do, with their driver.
target_sources(${KELVO_BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/programRun.cpp)
target_include_directories(${KELVO_BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e)
target_compile_definitions(${KELVO_BENCH_TARGET} PRIVATE KELVO_PROGRAM="$<TARGET_FILE:kelvo>")
target_link_libraries(${KELVO_BENCH_TARGET} PRIVATE kelvo_test_support PkgConfig::XTST PkgConfig::X11)
add_dependencies(${KELVO_BENCH_TARGET} kelvo)
