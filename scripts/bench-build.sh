# Sourced by the benchmark scripts, from the repository's root: `bench_build TARGET...` sets
# build_dir to $BUILD_DIR (an absolute path) or else to a Release build in build-bench (through
# ccache when it is installed), and builds the targets there with ${BUILD_JOBS:-2} jobs.
bench_build() {
  if [ -n "${BUILD_DIR:-}" ]; then
    build_dir=$BUILD_DIR
  else
    build_dir=$PWD/build-bench
    local launcher=()
    if command -v ccache >/dev/null; then
      launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENMOOR_TESTS=OFF "${launcher[@]}" >/dev/null
  fi
  cmake --build "$build_dir" -j "${BUILD_JOBS:-2}" --target "$@" >/dev/null
}
