# bench_graxpertNodes runs the tiny convolution models the test build writes
# (tests/graxpert/graxpert_models.py) and calls ONNX Runtime's C interface directly for
# its plain-loop peer.
add_dependencies(${KELVO_BENCH_TARGET} kelvo_test_models)
target_compile_definitions(${KELVO_BENCH_TARGET} PRIVATE KELVO_TEST_MODELS_DIR="${KELVO_TEST_MODELS_DIR}")
