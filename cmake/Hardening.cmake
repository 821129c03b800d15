# The hardening Debian 12 builds its packages with (dpkg-buildflags with
# hardening=+all): the strong stack protector, format-string checks, fortified C
# library calls, and relocations made read-only and bound at start. Debian's
# compilers already build position-independent executables by default.
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# The fortified calls need an optimised build; under AddressSanitizer its own
# checks take their place.
if(NOT HUSHLINK_SANITIZE)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)
