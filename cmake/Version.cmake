# The program's version for the code: project(VERSION) is its only source.
# hushlink_version is the generated header hushlink_version.hpp.
configure_file(${CMAKE_CURRENT_LIST_DIR}/hushlink_version.hpp.in
               ${PROJECT_BINARY_DIR}/generated/hushlink_version.hpp @ONLY)
add_library(hushlink_version INTERFACE)
target_include_directories(hushlink_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
