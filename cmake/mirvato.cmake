# add_subdirectory() lines for this program's code, tests, tools and benchmarks
