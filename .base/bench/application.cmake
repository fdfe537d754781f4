# The application benchmark draws with the generated font atlas and icons and starts
# with the shipped flows.
add_dependencies(${KELVO_BENCH_TARGET} kelvo_ui_resources kelvo_flows)
