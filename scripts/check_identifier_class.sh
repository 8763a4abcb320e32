#!/usr/bin/env bash
# The identifier form of BSL is defined once, in engine/bsl (reader.hpp). A
# character class of Cyrillic letters in a program source anywhere else is a
# second definition that can drift from it: this check lists such lines and
# fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
found=$(grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' \
    'А-Я|а-я|Ёё' engine cli gui fuzz | grep -v '^engine/bsl/' || true)
if [ -n "$found" ]; then
    echo "Класс символов идентификатора BSL вне engine/bsl:" >&2
    echo "$found" >&2
    exit 1
fi
echo "Класс символов идентификатора BSL определён только в engine/bsl."
