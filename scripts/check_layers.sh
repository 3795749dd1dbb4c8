#!/usr/bin/env bash
# Fails when a file includes a header of a layer above its own. Layers, bottom
# to top: engine, platform, fat32, volume, task, then cli and ui (which may
# include everything below but not each other). The wizard's core, ui/core,
# sits below the rest of ui: it includes no toolkit header (Qt) and nothing
# of ui outside ui/core, so that any view can be built on it. Tests, benchmarks and fuzz
# targets sit on top and may include anything. Checks the tree the script is
# in, or the one given as the first argument.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

rank() {
    case "$1" in
        engine) echo 1 ;; platform) echo 2 ;; fat32) echo 3 ;; volume) echo 4 ;;
        task) echo 5 ;; cli | ui) echo 6 ;; *) echo 0 ;;
    esac
}

status=0
for layer in engine platform fat32 volume task cli ui; do
    own=$(rank "$layer")
    while IFS= read -r hit; do
        file=${hit%%:*}
        rest=${hit#*:}
        line=${rest%%:*}
        target=$(sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]+"([a-z0-9_]+)\/.*$/\1/' <<<"$rest")
        theirs=$(rank "$target")
        [[ $theirs == 0 ]] && continue
        if ((theirs > own)) || { ((theirs == own)) && [[ $target != "$layer" ]]; }; then
            echo "$file:$line: $layer/ includes $target/, a layer above it" >&2
            status=1
        fi
    done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z0-9_]+/' \
        "$layer"/*.cpp "$layer"/*.h "$layer"/*/*.cpp "$layer"/*/*.h 2>/dev/null || true)
done
while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    echo "$file:$line: ui/core/ includes a toolkit or view header: ${rest#*:}" >&2
    status=1
done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*(<Q|"Q|<qt|"ui/([^c]|c[^o]|co[^r]|cor[^e]|core[^/]))' \
    ui/core/*.cpp ui/core/*.h 2>/dev/null || true)
if ((status == 0)); then
    echo "layers: every include points at its own layer or one below"
fi
exit "$status"
