#!/usr/bin/env bash
# Sourced by scripts/run.sh: `as_caller COMMAND...` runs a command as the user
# who called the script rather than as root. Started through sudo as root, that
# is SUDO_USER, with the environment a program of that user's desktop session
# needs: HOME and the user's names, DISPLAY and XAUTHORITY (which sudo keeps),
# and the session's runtime directory, session bus and Wayland display (which
# sudo drops; they are found again in /run/user/UID). Otherwise the command
# runs as it is.

# The caller: the user behind sudo, else whoever runs this.
caller_user() {
  if [[ $(id -u) -eq 0 && -n ${SUDO_USER:-} && $SUDO_USER != root ]] && id -u "$SUDO_USER" >/dev/null 2>&1; then
    printf '%s\n' "$SUDO_USER"
  else
    id -un
  fi
}

as_caller() {
  local user
  user=$(caller_user)
  if [[ $user == "$(id -un)" ]]; then
    "$@"
    return
  fi

  local uid home
  uid=$(id -u "$user")
  home=$(getent passwd "$user" | cut -d: -f6)
  local -a env_args=(HOME="$home" USER="$user" LOGNAME="$user" SHELL="$(getent passwd "$user" | cut -d: -f7)")
  local -a unset_args=(-u SUDO_USER -u SUDO_UID -u SUDO_GID -u SUDO_COMMAND -u MAIL)

  # Base directories only when they are the user's own (sudo -E keeps them),
  # never root's.
  local var
  for var in XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME; do
    [[ -n ${!var:-} && ${!var} == "$home"/* ]] || unset_args+=(-u "$var")
  done

  # The session's runtime directory: the one given when it is the user's, else
  # the login manager's /run/user/UID.
  local runtime=${XDG_RUNTIME_DIR:-}
  if [[ -z $runtime || ! -d $runtime || $(stat -c %u "$runtime") != "$uid" ]]; then
    runtime=/run/user/$uid
  fi
  if [[ -d $runtime && $(stat -c %u "$runtime") == "$uid" ]]; then
    env_args+=(XDG_RUNTIME_DIR="$runtime")
    # The session bus: as given (unless it is another user's), else the
    # per-user bus socket of systemd.
    local address=${DBUS_SESSION_BUS_ADDRESS:-}
    if [[ -n $address && ($address == *"$runtime/"* || $address != */run/user/*) ]]; then
      env_args+=(DBUS_SESSION_BUS_ADDRESS="$address")
    elif [[ -S $runtime/bus ]]; then
      env_args+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus")
    else
      unset_args+=(-u DBUS_SESSION_BUS_ADDRESS)
    fi
    # The Wayland display: as given, else the session's only socket.
    if [[ -n ${WAYLAND_DISPLAY:-} ]]; then
      env_args+=(WAYLAND_DISPLAY="$WAYLAND_DISPLAY")
    else
      local -a sockets=()
      local socket
      for socket in "$runtime"/wayland-*; do
        [[ -S $socket ]] && sockets+=("${socket##*/}")
      done
      ((${#sockets[@]} == 1)) && env_args+=(WAYLAND_DISPLAY="${sockets[0]}")
    fi
  else
    unset_args+=(-u XDG_RUNTIME_DIR -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY)
  fi

  runuser -u "$user" -- env "${unset_args[@]}" "${env_args[@]}" "$@"
}
