# The hardening flags that Debian builds its packages with (dpkg-buildflags with
# hardening=+all): fortified string and memory functions, stack protector,
# read-only relocations bound at start, and a position-independent executable.
# tools/package-test checks that the compile and link lines carry every one of them.
# The sanitizer and fuzz builds go without: their run-time checks do that job there.
if(TALLIMER_SANITIZE OR TALLIMER_FUZZ)
  return()
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# Fortification needs the optimiser, and a packager's own level is kept.
if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
add_link_options(-Wl,-z,relro -Wl,-z,now)

# No path of the source tree and no time of the build in the binary, so that two
# checkouts in different directories build the same bytes.
add_compile_options(-Wdate-time
                    $<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>)
