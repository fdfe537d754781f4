# cfitsio as the peer of the StarNet job's file work; the fake tool from the tests
# stands in for StarNet and copies its input to both outputs.
pkg_check_modules(CFITSIO REQUIRED IMPORTED_TARGET cfitsio)
target_link_libraries(${KELVO_BENCH_TARGET} PRIVATE PkgConfig::CFITSIO)
add_dependencies(${KELVO_BENCH_TARGET} fake-starnet2)
target_compile_definitions(${KELVO_BENCH_TARGET} PRIVATE KELVO_FAKE_STARNET="$<TARGET_FILE:fake-starnet2>")
