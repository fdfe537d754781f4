# The peers of bench_stacking are siril-cli (Debian siril) and python3-drizzle, run
# through Debian's Python by stacking_drizzle.py beside this file.
target_compile_definitions(${KELVO_BENCH_TARGET} PRIVATE KELVO_BENCH_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
