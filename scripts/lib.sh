# Shared by scripts/run and scripts/test: package installation and the CMake build.
set -euo pipefail

TARVOX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARVOX_BUILD="${TARVOX_BUILD_DIR:-$TARVOX_ROOT/build}"

tarvox_install_packages() {
    local missing=()
    local pkg
    while read -r pkg; do
        [[ -z "$pkg" || "$pkg" == \#* ]] && continue
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done < "$TARVOX_ROOT/scripts/packages.txt"
    # The local web service and the UV document service run on Node.js; Debian's package supplies it
    # where no node is installed already.
    if ! command -v node >/dev/null 2>&1; then
        missing+=("nodejs")
    fi
    # The tangent tests install their reference generator with npm (tarvox_install_node_tools).
    if ! command -v npm >/dev/null 2>&1; then
        missing+=("npm")
    fi
    if ((${#missing[@]} == 0)); then
        return 0
    fi
    echo "Installing missing packages: ${missing[*]}"
    local sudo=()
    if [[ $(id -u) -ne 0 ]]; then
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The npm packages that tests compare against, at the versions their lock file pins, in the build folder.
tarvox_install_node_tools() {
    local source="$TARVOX_ROOT/tests/bake/oracle"
    local target="$TARVOX_BUILD/node-tools"
    mkdir -p "$target"
    if [[ -d "$target/node_modules/mikktspace" ]] && cmp -s "$source/package-lock.json" "$target/package-lock.json"; then
        return 0
    fi
    cp "$source/package.json" "$source/package-lock.json" "$target/"
    (cd "$target" && npm ci --no-audit --no-fund --ignore-scripts >/dev/null)
}

tarvox_configure() {
    cmake -S "$TARVOX_ROOT" -B "$TARVOX_BUILD" -G Ninja \
        -DCMAKE_BUILD_TYPE="${TARVOX_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
}

tarvox_build() {
    cmake --build "$TARVOX_BUILD" "$@"
}
