#!/bin/sh
# Regenerates the binary FBX fixtures of the external-format tests with Blender's FBX exporter.
# The fixtures are committed; run this only to rebuild them.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v blender >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends blender
fi
cd "$here"
blender -b --factory-startup --python "$here/make_fbx_fixtures.py" -- "$here"
