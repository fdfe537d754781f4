# The peer of bench_photometry is photutils (Debian python3-photutils), run through
# Debian's Python by photometry_photutils.py beside this file.
target_compile_definitions(${KELVO_BENCH_TARGET} PRIVATE KELVO_BENCH_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
