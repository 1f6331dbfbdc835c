#!/usr/bin/env bash
# Usage: desktop.sh geometry|windowManager|jack|nojack STANDALONE_EXE SCRATCH_HOME [WINDOW_MANAGER]
#   geometry  on a 1366 x 768 display the window opens fully on screen
#   windowManager  under a reparenting window manager that carries out the window's first
#             configure requests only after it has taken the window into its frame
#             (WINDOW_MANAGER), the window keeps the editor's opening size
#   jack      with a JACK server running (dummy backend) and JACK chosen in the settings, the
#             program plays through JACK (its ports show up); skipped (77) without jackd
#   nojack    with libjack hidden (a mount namespace), JACK chosen in the settings: the program still
#             starts on ALSA and quits cleanly; skipped (77) where that cannot be arranged
set -u
mode="$1"; exe="$2"; home="$3"; wm="${4:-}"
rm -rf "$home"; mkdir -p "$home/.config"
export HOME="$home" WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
unset XDG_CONFIG_HOME
printf 'pcm.!default {\n    type null\n}\n' > "$home/.asoundrc"

chooseJack() {
  cat > "$home/.config/Gorrakin.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>
  </VALUE>
</PROPERTIES>
XML
}

# run SCREEN CHECK: starts the program on its own display (after the window manager $wm, if any),
# runs CHECK (a shell snippet, with $pid) while it runs, then interrupts it and expects a clean exit.
run() {
  xvfb-run -a -s "-screen 0 $1x24" bash -c '
    if [ -n "$3" ]; then
      "$3" > "$1.wm" 2>&1 &
      for i in $(seq 1 100); do grep -q ready "$1.wm" && break; sleep 0.1; done
      grep -q ready "$1.wm" || { echo "the window manager did not start"; cat "$1.wm"; exit 6; }
    fi
    "$0" > "$1" 2>&1 &
    pid=$!
    sleep 1
    eval "$2"; rc=$?
    kill -INT "$pid" 2>/dev/null
    for i in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid"; echo "did not quit"; exit 4; fi
    wait "$pid" || { echo "exit status $?"; exit 5; }
    exit $rc
  ' "$exe" "$home/run.log" "$2" "$wm"
}

# settle PROBE, for a check: runs PROBE (which prints the window's geometry) until it printed the same
# ten times in a row, 0.1 s apart, and leaves that in $last.
settle='
  settle() {
    last=""; local same=0 g i
    for i in $(seq 1 300); do
      g=$("$1")
      if [ -n "$g" ] && [ "$g" = "$last" ]; then same=$((same + 1)); else same=0; fi
      last="$g"
      [ "$same" -ge 10 ] && break
      sleep 0.1
    done
    echo "window: $last"
    [ -n "$last" ] || { echo "no window"; exit 2; }
  }'

case "$mode" in
geometry)
  # The program's window (the largest of its top-level windows) as WxH+X+Y, once it kept it a second.
  check="$settle"'
    probe() { xwininfo -root -children 2>/dev/null | grep "\"Gorrakin\"" | awk "{ split(\$(NF-1), a, /[x+-]/); if (a[1] * a[2] > best) { best = a[1] * a[2]; g = \$(NF-1) } } END { print g }"; }
    settle probe
    w=${last%%x*}; rest=${last#*x}; h=${rest%%[+-]*}; pos=${rest#$h}
    x=$(echo "$pos" | sed -E "s/^([+-][0-9]+)([+-][0-9]+)$/\1/"); y=$(echo "$pos" | sed -E "s/^([+-][0-9]+)([+-][0-9]+)$/\2/")
    x=$((x)); y=$((y))
    if [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le 1366 ] && [ $((y + h)) -le 768 ]; then
      echo "fully on the 1366 x 768 screen"
    else
      echo "not fully on the 1366 x 768 screen"; exit 3
    fi'
  run 1366x768 "$check"; rc=$?
  ;;
windowManager)
  [ -x "$wm" ] || { echo "no window manager given"; exit 1; }
  # The program's window (the largest shown window named Gorrakin, inside the window manager's
  # frame) as WxH, once it kept it a second.
  check="$settle"'
    probe() {
      local g="" best=0 w s
      for w in $(xdotool search --onlyvisible --name "^Gorrakin\$" 2>/dev/null); do
        s=$(xwininfo -id "$w" 2>/dev/null | awk "/^  Width:/ { w = \$2 } /^  Height:/ { h = \$2 } END { if (w) print w \"x\" h }")
        [ -n "$s" ] && [ $((${s%%x*} * ${s#*x})) -gt "$best" ] && { best=$((${s%%x*} * ${s#*x})); g="$s"; }
      done
      echo "$g"
    }
    settle probe
    w=${last%%x*}; h=${last#*x}
    if [ "$w" -ge 1600 ] && [ "$h" -ge 1000 ]; then
      echo "the window keeps the editor opening size"
    else
      echo "the window shrank to $last"; exit 3
    fi'
  run 1920x1200 "$check"; rc=$?
  ;;
jack)
  command -v jackd > /dev/null && command -v jack_lsp > /dev/null || { echo "skipped: jackd2 is not installed"; exit 77; }
  export JACK_DEFAULT_SERVER="gorrakin-test-$$" JACK_NO_AUDIO_RESERVATION=1
  jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 512 > "$home/jackd.log" 2>&1 &
  jackpid=$!
  for i in $(seq 1 100); do jack_lsp > /dev/null 2>&1 && break; sleep 0.1; done
  chooseJack
  check='
    for i in $(seq 1 300); do jack_lsp 2>/dev/null | grep -q "^Gorrakin:" && break; sleep 0.1; done
    jack_lsp 2>/dev/null | grep "^Gorrakin:" || { echo "the program has no JACK ports"; jack_lsp; exit 2; }'
  run 1920x1200 "$check"; rc=$?
  kill "$jackpid" 2>/dev/null; wait "$jackpid" 2>/dev/null
  ;;
nojack)
  lib=$(ldconfig -p | awk '/libjack\.so\.0 /{print $NF; exit}')
  [ -n "$lib" ] || { echo "skipped: no libjack to hide"; exit 77; }
  if [ "$(id -u)" -eq 0 ]; then ns=(-m); else ns=(-r -m); fi
  unshare "${ns[@]}" --propagation private true 2>/dev/null || { echo "skipped: no mount namespace can be made here"; exit 77; }
  chooseJack
  export -f run; export exe home
  unshare "${ns[@]}" --propagation private bash -c '
    mount --bind /dev/null "$0" || { echo "skipped: libjack cannot be hidden"; exit 77; }
    run 1920x1200 "sleep 4; kill -0 \$pid || { echo \"exited early\"; exit 2; }; echo \"running without libjack\""
  ' "$lib"; rc=$?
  ;;
*) echo "unknown mode $mode"; exit 1 ;;
esac
[ "$rc" -eq 0 ] || { echo "standalone $mode check failed ($rc)"; grep -v '^ALSA\|seq_hw' "$home/run.log" | tail -20; }
exit "$rc"
