# What the Windows build takes from the build machine: CLI11 and nlohmann-json
# as header-only targets (their folders linked into the build tree, so that the
# rest of /usr/include never shadows mingw-w64's own headers), and GoogleTest
# built from its source package.
set(QUORVANE_HEADER_ROOT /usr/include CACHE PATH "Where CLI/ and nlohmann/ are found")
set(QUORVANE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source tree")
set(QUORVANE_BUILD_UI OFF CACHE BOOL "" FORCE)
set(QUORVANE_BUILD_MAN OFF CACHE BOOL "" FORCE)

set(third_party ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${third_party})
foreach(folder CLI nlohmann)
    if(NOT EXISTS ${QUORVANE_HEADER_ROOT}/${folder})
        message(FATAL_ERROR "${QUORVANE_HEADER_ROOT}/${folder} is missing (libcli11-dev, nlohmann-json3-dev)")
    endif()
    file(CREATE_LINK ${QUORVANE_HEADER_ROOT}/${folder} ${third_party}/${folder} SYMBOLIC)
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${third_party})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${third_party})

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${QUORVANE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
