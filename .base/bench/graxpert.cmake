# The model the GraXpert runtime benchmark runs comes from the tests' model writer.
add_dependencies(${KELVO_BENCH_TARGET} kelvo_test_models)
target_compile_definitions(${KELVO_BENCH_TARGET} PRIVATE KELVO_TEST_MODELS_DIR="${KELVO_TEST_MODELS_DIR}")
