#!/usr/bin/env bash
# The harness side of a framed scripted run, run on an X server (xvfb-run):
#   framed-harness.sh QUILLMAR IN.pdf OUT.png
# Starts the run with a real window, passes its output through, and on the READY line captures
# the window with ImageMagick's import and creates OUT.png.done. Ends with the line "exit N",
# N being the run's exit code.
set -u
exe=$1 pdf=$2 png=$3
QUILLMAR_TEST_FRAMED=1 QT_QPA_PLATFORM=xcb "$exe" --screenshot "$pdf" "$png" | while IFS= read -r line; do
    printf '%s\n' "$line"
    case $line in
    'READY<<'*)
        id=${line#READY<<}
        id=${id%%|*}
        import -window "$id" "$png" >&2 && : >"$png.done"
        ;;
    esac
done
echo "exit ${PIPESTATUS[0]}"
