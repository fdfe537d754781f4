# The canvas benchmark draws with the generated font atlas and icons.
add_dependencies(${KELVO_BENCH_TARGET} kelvo_ui_resources)
