# Prints the size of a file: cmake -DFILE=<path> -P print_size.cmake
file(SIZE "${FILE}" bytes)
math(EXPR kib "${bytes} / 1024")
message(STATUS "${FILE}: ${bytes} bytes (${kib} KiB)")
