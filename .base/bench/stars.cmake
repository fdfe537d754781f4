# The peer of bench_stars is sep (Debian python3-sep), run through Debian's Python by
# stars_sep.py beside this file.
target_compile_definitions(${KELVO_BENCH_TARGET} PRIVATE KELVO_BENCH_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
