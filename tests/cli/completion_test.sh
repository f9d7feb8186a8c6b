#!/usr/bin/env bash
# The generated bash completion of qfx: each line typed so far and the words it must offer.
set -u
source "$1"
cd "$(mktemp -d)" && touch photo.png photo2.jpg
failures=0
check() {  # check "LINE" "EXPECTED WORDS"
    local line=$1 expected=$2
    COMP_LINE=$line COMP_POINT=${#line}
    # bash splits the line into words at blanks, ':' and '=' (COMP_WORDBREAKS)
    read -ra COMP_WORDS <<<"$(sed -E 's/([:=])/ \1 /g' <<<"$line")"
    [[ $line == *" " || $line == *":" || $line == *"=" ]] && COMP_WORDS+=("")
    [[ $line == *":" ]] && COMP_WORDS[-1]="" 
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _qfx 2>/dev/null
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
    if [[ $got != "$expected" ]]; then
        echo "FAIL: '$line': got '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}
check "qfx li" "list"
check "qfx help vig" "vignette"
check "qfx photo.png out.png blo" "bloom"
check "qfx photo.png out.png glitch_displacement:" "band_count= max_shift= seed="
check "qfx photo.png out.png bloom:th" "threshold="
check "qfx photo.png out.png bloom:threshold=0.5,s" "0.5,sigma="
check "qfx photo.png out.png shadow:g" "grow="
check "qfx photo.png out.png bloom:sigma=" ""
check "qfx --for" "--format"
check "qfx --format " "jpeg png tiff webp"
check "qfx --keep" "--keep-orientation"
check "qfx st" "stats"
check "qfx --png" "--png-filter --png-level"
check "qfx --png-filter " "adaptive average none paeth sub up"
check "qfx pho" "photo.png photo2.jpg"
exit $((failures > 0))
