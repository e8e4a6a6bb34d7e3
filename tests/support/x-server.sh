# Sourced by the scripts that start an X server of their own.
#
# x_server_start LOG SERVER [ARGS...]
# Starts SERVER :N ARGS on the first display number N that no other server holds, and returns once
# it answers there, with X_SERVER_PID its process and DISPLAY=:N exported; returns 1 with LOG
# holding the server's words when no number could be had.
#
# A number is taken by the server's lock file (/tmp/.XN-lock): the sockets do not decide it, since
# each private network has abstract sockets of its own, and a server started with -displayfd
# takes no lock, so two private desktops started at once both got :0 and compiled their keymaps
# into the same file.
x_server_start() {
  local log=$1 server=$2
  shift 2
  local n lock
  for n in $(seq 0 199); do
    lock="/tmp/.X$n-lock"
    # A number whose holder still runs is passed over without starting a server that would
    # only find that out.
    if [[ -e "$lock" ]] && kill -0 "$(tr -d ' \n' 2>/dev/null <"$lock")" 2>/dev/null; then
      continue
    fi
    "$server" ":$n" "$@" >"$log" 2>&1 &
    X_SERVER_PID=$!
    for _ in $(seq 500); do
      kill -0 "$X_SERVER_PID" 2>/dev/null || break
      # Ours only once the lock names our server: until then an answer on :N may come from
      # the holder we are about to lose to, through the shared socket file.
      if [[ "$(tr -d ' \n' 2>/dev/null <"$lock")" == "$X_SERVER_PID" ]] &&
        xdpyinfo -display ":$n" >/dev/null 2>&1; then
        export DISPLAY=":$n"
        return 0
      fi
      sleep 0.02
    done
    if kill -0 "$X_SERVER_PID" 2>/dev/null; then
      kill -KILL "$X_SERVER_PID" 2>/dev/null
      wait "$X_SERVER_PID" 2>/dev/null
      echo "x-server: $server did not answer on :$n" >>"$log"
      X_SERVER_PID=""
      return 1
    fi
    wait "$X_SERVER_PID" 2>/dev/null
    X_SERVER_PID=""
    # Lost the number to a server that started at the same time: the next one.
    grep -q "already active" "$log" || return 1
  done
  return 1
}
