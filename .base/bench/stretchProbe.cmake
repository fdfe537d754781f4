# The benchmark runs the probe beside it.
add_dependencies(${KELVO_BENCH_TARGET} kelvo-probe)
