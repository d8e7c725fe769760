#pragma once
// Other X clients on the test desktop: a plain window that takes the focus away from the
// application, and a client that grabs a key combination before the application does.

// gtest first: Xlib defines macros (None, Bool, Status) that would break its templates.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <string>

namespace e2e {

class Desktop;

// A top-level window of its own X connection, mapped and made the active window.
class FocusHolder {
 public:
  explicit FocusHolder(Desktop& desktop);
  ~FocusHolder();
  ::Window window() const { return window_; }
  // Asks the window manager to make this window active; true once it is.
  bool take_focus();

 private:
  Desktop& desktop_;
  Display* x_ = nullptr;
  ::Window window_ = 0;
};

// Holds a passive grab of `keysym` with `modifiers` on the root window for as long as it lives.
class KeyGrabber {
 public:
  KeyGrabber(const std::string& display, unsigned modifiers, unsigned long keysym);
  ~KeyGrabber();
  bool grabbed() const { return grabbed_; }

 private:
  Display* x_ = nullptr;
  bool grabbed_ = false;
};

// Runs `xdotool key <combination>` on the desktop and waits for it.
void press_keys(Desktop& desktop, const std::string& combination);

}  // namespace e2e
