/*
 * Opens separate X connections to the test desktop. FocusHolder maps a window, waits for it to
 * show, and on take_focus asks the window manager through the root window, then polls the
 * desktop's active window. KeyGrabber holds a root-window key grab for its lifetime. Closing each
 * connection in the destructors makes the server drop that client's window and grab.
 */
#include "support/x_clients.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <stdexcept>
#include <thread>

#include "support/harness.hpp"

namespace e2e {

FocusHolder::FocusHolder(Desktop& desktop) : desktop_(desktop) {
  x_ = XOpenDisplay(desktop.display().c_str());
  if (!x_) throw std::runtime_error("cannot open " + desktop.display());
  window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 100, 100, 400, 300, 0, 0, 0xffffff);
  XStoreName(x_, window_, "focus holder");
  XSelectInput(x_, window_, KeyPressMask | FocusChangeMask);
  XMapRaised(x_, window_);
  XSync(x_, False);
  // Polls for up to 100 × 20 ms = 2 s; if the window never becomes viewable, construction still
  // succeeds.
  for (int i = 0; i < 100 && !desktop_.is_viewable(window_); ++i) std::this_thread::sleep_for(20ms);
}

FocusHolder::~FocusHolder() {
  if (x_) XCloseDisplay(x_);
}

bool FocusHolder::take_focus() {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window_;
  ev.xclient.message_type = XInternAtom(x_, "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // from a pager: the window manager does not second-guess it
  ev.xclient.data.l[1] = CurrentTime;
  // The window manager redirects the root's substructure, so a message sent to the root with these
  // masks reaches it.
  XSendEvent(x_, DefaultRootWindow(x_), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XSync(x_, False);
  // Allows the same 2 s as the constructor before reporting failure.
  for (int i = 0; i < 100; ++i) {
    if (desktop_.active_window() == window_) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

KeyGrabber::KeyGrabber(const std::string& display, unsigned modifiers, unsigned long keysym) {
  x_ = XOpenDisplay(display.c_str());
  if (!x_) throw std::runtime_error("cannot open " + display);
  KeyCode code = XKeysymToKeycode(x_, keysym);
  XGrabKey(x_, code, modifiers, DefaultRootWindow(x_), False, GrabModeAsync, GrabModeAsync);
  XSync(x_, False);
  // Keycode 0 means the keysym has no key on this keyboard, so grabbed_ becomes false.
  grabbed_ = code != 0;
}

KeyGrabber::~KeyGrabber() {
  if (x_) XCloseDisplay(x_);
}

void press_keys(Desktop& desktop, const std::string& combination) {
  auto p = desktop.spawn({"/usr/bin/xdotool", "key", combination}, {}, "xdotool");
  (void)p.wait(10s);
}

}  // namespace e2e
