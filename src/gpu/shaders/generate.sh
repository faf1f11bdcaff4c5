#!/usr/bin/env bash
# Rebuilds ConversionShaderBytes.cpp from the HLSL sources beside this script.
#   src/gpu/shaders/generate.sh
# There is no HLSL compiler for Linux here, so the programs are compiled by the platform's
# D3DCompile (d3dcompiler_47.dll) under wine, in a private wine prefix made for the run, through
# compile_hlsl.c cross-built with mingw-w64. Needs: wine, x86_64-w64-mingw32-gcc, python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
cleanup() {
  WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

x86_64-w64-mingw32-gcc -O1 -Wall -Wextra -o "$work/compile_hlsl.exe" "$here/compile_hlsl.c"

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
compile() { (cd "$here" && wine "$work/compile_hlsl.exe" "$@"); }

compile ConversionVertex.hlsl main vs_4_0 "$work/vertex.dxbc"
pixels=()
for selector in 0 1 2 3; do
  compile ConversionPixel.hlsl main ps_4_0 "$work/pixel$selector.dxbc" \
    KEEP_ALPHA=$((selector & 1)) BGRA_ORDER=$((selector >> 1))
  pixels+=("$work/pixel$selector.dxbc")
done

python3 "$here/pack_programs.py" "$here/ConversionShaderBytes.cpp" "$work/vertex.dxbc" "${pixels[@]}"
echo "generate.sh: wrote $here/ConversionShaderBytes.cpp"
