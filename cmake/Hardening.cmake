# The hardening Debian builds its packages with (dpkg-buildflags, hardening=+all):
# the strong stack protector, fortified C library calls, control-flow protection,
# and relocations made read-only and bound at start. Debian's compilers already
# build position-independent executables by default.
include(CheckCXXCompilerFlag)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
check_cxx_compiler_flag(-fcf-protection HUSHLINK_HAVE_CF_PROTECTION)
if(HUSHLINK_HAVE_CF_PROTECTION)
  add_compile_options(-fcf-protection)
endif()
# The fortified calls need an optimised build; under AddressSanitizer its own
# checks take their place.
if(NOT HUSHLINK_SANITIZE)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)
