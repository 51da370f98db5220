#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The layers in the sources: a folder includes headers only from the layers
# below it (the same order as cmake/Layers.cmake, which checks the links),
# and the Qt-free ones include no Qt header.
#   check_layers.sh SOURCE_DIR
cd "$1" || exit 1

# folder: the folders it may include from, and whether it may use Qt.
declare -A below=(
    [platform]="platform"
    [engine]="engine platform"
    [store]="store engine platform"
    [cli]="cli store engine platform"
    [components]="components platform"
    [app]="app components store engine platform"
)
declare -A qt=([components]=1 [app]=1)

failures=0
for folder in "${!below[@]}"; do
    while IFS=: read -r file line text; do
        target=${text#*\"}
        target=${target%%/*}
        [[ " ${below[$folder]} " == *" $target "* ]] && continue
        # A form compiled by uic is the folder's own.
        [[ $target == ui_*.h\" ]] && continue
        echo "$file:$line: $folder includes from $target: $text"
        failures=$((failures + 1))
    done < <(grep -nH '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder"/*.cpp "$folder"/*.hpp 2>/dev/null)
    [[ ${qt[$folder]:-} ]] && continue
    while IFS= read -r hit; do
        echo "$hit: $folder is Qt-free"
        failures=$((failures + 1))
    done < <(grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q[A-Za-z]*(/|>)' "$folder"/*.cpp "$folder"/*.hpp 2>/dev/null)
done
if ((failures)); then
    echo "$failures includes across the layers"
    exit 1
fi
echo "layers: every include comes from below"
