# Sourced by scripts/package.sh and scripts/run.sh: the optimised builds'
# CMake arguments carrying Debian's hardening flags (dpkg-buildflags with
# hardening=+all: -fstack-protector-strong, -D_FORTIFY_SOURCE=2,
# -Wformat -Werror=format-security, -Wl,-z,relro -Wl,-z,now; Debian's GCC
# builds position-independent executables by itself) and its
# -ffile-prefix-map of the project folder, so no path of the build machine
# ends up in the binaries. Debian's -g and -O2 are left out: the build type
# gives the optimisation, and the package's binaries are stripped.
# Sets the array `hardening_cmake_args`; run from the project root.
buildflag() {
    local word out=()
    for word in $(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); do
        case "$word" in -g | -O2) ;; *) out+=("$word") ;; esac
    done
    echo "${out[*]}"
}
command -v dpkg-buildflags >/dev/null || { echo "dpkg-buildflags is missing (dpkg-dev)" >&2; exit 1; }
hardening_cmake_args=(
    "-DCMAKE_C_FLAGS=$(buildflag CPPFLAGS) $(buildflag CFLAGS)"
    "-DCMAKE_CXX_FLAGS=$(buildflag CPPFLAGS) $(buildflag CXXFLAGS)"
    "-DCMAKE_EXE_LINKER_FLAGS=$(buildflag LDFLAGS)"
    "-DCMAKE_SHARED_LINKER_FLAGS=$(buildflag LDFLAGS)"
)
