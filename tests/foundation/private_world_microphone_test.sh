#!/usr/bin/env bash
# The private world's virtual microphone hears what is played into its sink: a spoken phrase is
# played while a stock client records the default source, and the recording must hold the speech.
set -euo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

espeak-ng -w "$dir/phrase22k.wav" "The quick brown fox jumps over the lazy dog."
sox "$dir/phrase22k.wav" -r 48000 -c 1 -b 16 "$dir/phrase.wav"

parecord --device=@DEFAULT_SOURCE@ --format=s16le --rate=48000 --channels=1 --raw "$dir/rec.raw" &
rec=$!
sleep 0.5
paplay "$dir/phrase.wav"
sleep 0.5
kill -INT "$rec"; wait "$rec" || true

/usr/bin/python3 - "$dir/phrase.wav" "$dir/rec.raw" <<'PY'
import sys, wave, numpy as np
with wave.open(sys.argv[1]) as w:
    played = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
rec = np.fromfile(sys.argv[2], dtype="<i2").astype(np.float64)

def voiced(x, rate=48000, frame=480):
    n = len(x) // frame
    rms = np.sqrt((x[: n * frame].reshape(n, frame) ** 2).mean(axis=1))
    on = np.nonzero(rms > 200)[0]
    return (0.0, 0.0) if len(on) == 0 else ((on[-1] - on[0] + 1) * frame / rate, rms[on].mean())

pd, pl = voiced(played)
rd, rl = voiced(rec)
print(f"played: {pd:.2f} s of speech, level {pl:.0f}; recorded: {rd:.2f} s, level {rl:.0f}")
ok = pd > 1.0 and abs(rd - pd) < 0.15 and 0.8 < rl / pl < 1.25
print("1 passed, 0 failed" if ok else "0 passed, 1 failed")
sys.exit(0 if ok else 1)
PY
