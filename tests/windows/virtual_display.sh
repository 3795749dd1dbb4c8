# A virtual X display of the test's own, for programs run under Wine: Xvfb on
# the first free number from 91 (exported as DISPLAY), with openbox when it is
# installed. Its processes join the caller's array `pids`. Sourced.
start_virtual_display() {
    command -v Xvfb >/dev/null && command -v xdotool >/dev/null || return 1
    local n
    for n in $(seq 91 120); do
        if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then
            Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
            pids+=($!)
            for _ in $(seq 1 50); do
                [[ -e /tmp/.X11-unix/X$n ]] && break
                sleep 0.1
            done
            [[ -e /tmp/.X11-unix/X$n ]] || return 1
            export DISPLAY=":$n"
            if command -v openbox >/dev/null; then
                openbox >/dev/null 2>&1 &
                pids+=($!)
                sleep 1
            fi
            return 0
        fi
    done
    return 1
}
