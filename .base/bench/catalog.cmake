# The peer of bench_catalog is astropy's fast reader (Debian python3-astropy), run
# through Debian's Python by catalog_astropy.py beside this file.
target_compile_definitions(${KELVO_BENCH_TARGET} PRIVATE KELVO_BENCH_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
