#!/usr/bin/env bash
# Zarnik: one entry point for a fresh Debian 12 machine.
#   ./run.sh demo   install what is missing, build, install the plug-ins, render the demos
#   ./run.sh test   install what is missing, build, run the whole test suite
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake ninja-build g++ pkgconf ccache juce-modules-source libxcursor-dev
          libgtest-dev libgmock-dev libbenchmark-dev)

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if ((${#missing[@]})); then
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        echo "Installing: ${missing[*]}"
        $sudo apt-get update -q
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
}

configure() {
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
}

# The demo needs the plug-ins and the renderer only; the test command builds everything else too
# (the tests, their plug-in host library and the benchmarks) in the same folder.
build_demo() {
    configure
    cmake --build build -j"$(nproc)" --target Zarnik_VST3 Zarnik_LV2 Zarnik_Standalone zarnik-render
}

build_all() {
    configure
    cmake --build build -j"$(nproc)"
}

demo() {
    local artefacts=build/Zarnik_artefacts/Release
    mkdir -p "$HOME/.vst3" "$HOME/.lv2"
    rm -rf "$HOME/.vst3/Zarnik.vst3" "$HOME/.lv2/Zarnik.lv2"
    cp -r "$artefacts/VST3/Zarnik.vst3" "$HOME/.vst3/"
    cp -r "$artefacts/LV2/Zarnik.lv2" "$HOME/.lv2/"
    echo "VST3 installed: $HOME/.vst3/Zarnik.vst3"
    echo "LV2 installed:  $HOME/.lv2/Zarnik.lv2"
    echo "Standalone:     $(pwd)/$artefacts/Standalone/Zarnik"
    mkdir -p out
    for start in BASS PAD LEAD; do
        local wav
        wav="$(pwd)/out/zarnik-demo-$(echo "$start" | tr '[:upper:]' '[:lower:]').wav"
        build/bin/zarnik-render --start "$start" -o "$wav"
    done
    echo "Demo renders are in $(pwd)/out/"
}

case "${1:-}" in
    demo) install_missing; build_demo; demo ;;
    test) install_missing; build_all; ctest --test-dir build --output-on-failure -j"$(nproc)" ;;
    *) echo "usage: $0 demo|test" >&2; exit 2 ;;
esac
