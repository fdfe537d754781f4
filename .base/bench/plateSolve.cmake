# The benchmark writes its inputs with solve-fixture and runs kelvo-probe beside it;
# its peer is astap_cli (Debian astap-cli).
add_dependencies(${KELVO_BENCH_TARGET} kelvo-probe solve-fixture)
