#!/usr/bin/env bash
# The figures block of the main job as kx-test-scene prints it from a scene log and a viewer
# media log: a 12 s run at 60 frames per second in which the viewer's pictures begin at 0.5 s
# and end at 10.5 s, and its sound is up from the third tone burst on (one burst lost).
#
#   scene-figures.sh KX_TEST_SCENE
set -uo pipefail
scene_program=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ms=1000000

{
  for ((n = 1; n <= 720; n++)); do echo "painted $n $((n * 50 * ms / 3))"; done
  for ((i = 1; i <= 12; i++)); do echo "tone $((i * 1000 * ms))"; done
} >"$scratch/scene.log"
{
  # Frame n is painted at n * 16.67 ms and decoded 20 ms later, from 0.5 s to 10.5 s.
  for ((n = 30; n <= 630; n++)); do echo "decoded $n $((n * 50 * ms / 3 + 20 * ms))"; done
  for ((i = 3; i <= 10; i++)); do
    [[ "$i" -eq 7 ]] || echo "heard $((i * 1000 * ms + 60 * ms))"
  done
  echo "size 1920 1080"
} >"$scratch/viewer.log"

out=$("$scene_program" figures --scene "$scratch/scene.log" --viewer "$scratch/viewer.log")
status=$?
failures=0
expect() {
  if ! grep -qxF -- "$1" <<<"$out"; then
    echo "FAILED: no line '$1'"
    failures=$((failures + 1))
  fi
}
expect "video capture-to-decoded 1080p60: median 20.0 ms, p95 20.0 ms"
expect "video delivered: 60.1 fps (541 of 541 painted from 1 s after the first decoded one, the encoder's settling second left out)"
expect "audio onset host to viewer: median 60.0 ms (7 tone bursts heard of 8 played from the first heard one to the last picture; 2 played before the sound was up and 2 after the end left out)"
if [[ "$status" -ne 0 || "$failures" -ne 0 ]]; then
  echo "exit $status; output:"
  echo "$out"
  exit 1
fi
echo "scene figures: every line names what it counts"
