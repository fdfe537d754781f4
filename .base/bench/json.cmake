# The peer of bench_json: nlohmann::json (Debian nlohmann-json3-dev), header-only.
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(${KELVO_BENCH_TARGET} PRIVATE nlohmann_json::nlohmann_json)
