# Hardening of every optimised build, as distributions build their packages:
# checked string and memory functions, a stack canary where a frame holds an
# array, and a read-only relocation table resolved at start-up.
# _FORTIFY_SOURCE needs the optimiser, so only the optimised build types
# have it, and "None", in which a distribution passes its own -O2; sanitizer
# and fuzzing builds go without too, since the sanitizers check the same
# calls themselves and the fortified ones hide accesses from them.
# tol_hardened is true in exactly the builds that are hardened; the tests
# of the hardening ask the same.
set(tol_hardened "$<AND:$<NOT:$<BOOL:${TOL_SANITIZE}>>,$<NOT:$<BOOL:${TOL_TSAN}>>,$<NOT:$<BOOL:${TOL_FUZZ}>>,$<CONFIG:Release,RelWithDebInfo,MinSizeRel,None>>")
# -U first: a flag set from the environment (dpkg-buildflags) must not meet a
# second definition, which -Werror would turn into an error.
add_compile_options("$<${tol_hardened}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2;-fstack-protector-strong>")
add_link_options("$<${tol_hardened}:LINKER:-z,relro;LINKER:-z,now>")

# Position-independent executables, so that address randomisation covers
# the programs' own code (g++ on Debian does this by default, clang 14 not).
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
