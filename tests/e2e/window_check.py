"""The program's window seen from outside, as a person's tools see it: what assistive
technology reads on it, and closing it as a window manager does.

usage: window_check.py account-screen-connected ACCOUNT_ID LOGIN
       window_check.py close WINDOW_ID
"""

import sys
import time

APPLICATION_NAMES = ("Quill Fern", "quillfern")


def shown_names():
    """The names of everything the application shows, read over AT-SPI."""
    import pyatspi

    names = []

    def walk(node, depth=0):
        if node is None or depth > 60:
            return
        try:
            if not node.getState().contains(pyatspi.STATE_SHOWING):
                return
            if node.name:
                names.append(node.name)
            for child in node:
                walk(child, depth + 1)
        except Exception:  # a widget that went away while being read
            return

    for application in pyatspi.Registry.getDesktop(0):
        if application is not None and application.name in APPLICATION_NAMES:
            for window in application:
                walk(window)
    return names


def account_screen_connected(account_id, login):
    wanted = ["Set up your accounts", "Amazon Web Services", "GitHub",
              "Account " + account_id, "@" + login]
    deadline = time.monotonic() + 20
    while True:
        names = shown_names()
        missing = [name for name in wanted if name not in names]
        connected = names.count("Connected")
        if not missing and connected == 2 and "Not connected" not in names:
            return 0
        if time.monotonic() > deadline:
            print("account screen: missing %s, %d connected badges; shown: %s"
                  % (missing, connected, names), file=sys.stderr)
            return 1
        time.sleep(0.2)


def close(window_id):
    """Asks the window to close (WM_DELETE_WINDOW), as a window manager's close button does."""
    from Xlib import X, display
    from Xlib.protocol import event

    screen = display.Display()
    window = screen.create_resource_object("window", int(window_id))
    message = event.ClientMessage(
        window=window,
        client_type=screen.intern_atom("WM_PROTOCOLS"),
        data=(32, [screen.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
    window.send_event(message, event_mask=X.NoEventMask)
    screen.sync()  # a round trip: the request is carried out before this process goes
    screen.close()
    return 0


def main(arguments):
    if arguments[:1] == ["account-screen-connected"] and len(arguments) == 3:
        return account_screen_connected(arguments[1], arguments[2])
    if arguments[:1] == ["close"] and len(arguments) == 2:
        return close(arguments[1])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
