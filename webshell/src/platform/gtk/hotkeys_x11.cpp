// System-wide shortcuts on X11: passive grabs of (modifiers, key) on the root window. Keys are
// physical positions (evdev numbers + 8 are X key codes), Super is whichever ModN bit the server's
// modifier map gives the Super keys, and each grab is repeated with Caps Lock and Num Lock so that
// neither lock state hides the shortcut.

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
// Xlib defines Status as a macro, which would shadow webshell::Status below.
#undef Status

#include <map>

#include "platform/gtk/gtk_platform.hpp"

namespace webshell::gtk {

class X11HotKeys {
 public:
  X11HotKeys(Display* display, GdkDisplay* gdk) : display_(display), gdk_(gdk), root_(DefaultRootWindow(display)) {
    read_modifier_map();
    Bool supported = False;
    // Without this, a held key reports release/press pairs, which would read as repeated presses.
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    gdk_window_add_filter(nullptr, &X11HotKeys::filter, this);
  }
  ~X11HotKeys() { gdk_window_remove_filter(nullptr, &X11HotKeys::filter, this); }

  webshell::Status add(HotKeyId id, const Accelerator& keys, HotKeyCallback callback) {
    auto evdev = evdev_keycode(keys.code);
    if (!evdev) return Error("the global shortcut " + keys.display() + " names a key that cannot be grabbed");
    Grab grab;
    grab.keycode = static_cast<unsigned>(*evdev + 8);
    grab.modifiers = x_modifiers(keys.modifiers);
    grab.callback = std::move(callback);
    // Another client's grab of the same combination is reported asynchronously as BadAccess; the
    // trap and the sync make it this call's answer.
    gdk_x11_display_error_trap_push(gdk_);
    for (unsigned lock : lock_variants()) {
      XGrabKey(display_, static_cast<int>(grab.keycode), grab.modifiers | lock, root_, False, GrabModeAsync,
               GrabModeAsync);
    }
    XSync(display_, False);
    int error = gdk_x11_display_error_trap_pop(gdk_);
    if (error != 0) {
      ungrab(grab);
      if (error == BadAccess) {
        return Error("the global shortcut " + keys.display() + " is already taken by another application");
      }
      return Error("the global shortcut " + keys.display() + " could not be registered (X error " +
                   std::to_string(error) + ")");
    }
    grabs_[id] = std::move(grab);
    return ok();
  }

  void remove(HotKeyId id) {
    auto it = grabs_.find(id);
    if (it == grabs_.end()) return;
    ungrab(it->second);
    grabs_.erase(it);
  }

 private:
  struct Grab {
    unsigned keycode = 0;
    unsigned modifiers = 0;
    HotKeyCallback callback;
    bool down = false;
  };

  void read_modifier_map() {
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (!map) return;
    KeyCode super_l = XKeysymToKeycode(display_, XK_Super_L);
    KeyCode super_r = XKeysymToKeycode(display_, XK_Super_R);
    KeyCode num_lock = XKeysymToKeycode(display_, XK_Num_Lock);
    // Rows 3..7 are Mod1..Mod5.
    for (int row = 3; row < 8; ++row) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        KeyCode code = map->modifiermap[row * map->max_keypermod + k];
        if (code == 0) continue;
        unsigned mask = 1u << row;
        if (super_mask_ == 0 && (code == super_l || code == super_r)) super_mask_ = mask;
        if (num_lock_mask_ == 0 && code == num_lock) num_lock_mask_ = mask;
      }
    }
    XFreeModifiermap(map);
    if (super_mask_ == 0) super_mask_ = Mod4Mask;  // the usual place when the map does not say
  }

  unsigned x_modifiers(Modifiers mods) const {
    unsigned out = 0;
    if (has(mods, Modifier::Shift)) out |= ShiftMask;
    if (has(mods, Modifier::Control)) out |= ControlMask;
    if (has(mods, Modifier::Alt)) out |= Mod1Mask;
    if (has(mods, Modifier::Super)) out |= super_mask_;
    return out;
  }

  std::vector<unsigned> lock_variants() const {
    std::vector<unsigned> v{0, LockMask};
    if (num_lock_mask_) {
      v.push_back(num_lock_mask_);
      v.push_back(num_lock_mask_ | LockMask);
    }
    return v;
  }

  void ungrab(const Grab& grab) {
    gdk_x11_display_error_trap_push(gdk_);
    for (unsigned lock : lock_variants()) {
      XUngrabKey(display_, static_cast<int>(grab.keycode), grab.modifiers | lock, root_);
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_);
  }

  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11HotKeys*>(data);
    auto* ev = static_cast<XEvent*>(xevent);
    if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
    if (ev->xkey.window != self->root_) return GDK_FILTER_CONTINUE;
    const unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
    unsigned state = ev->xkey.state & relevant & ~self->num_lock_mask_;
    for (auto& [id, grab] : self->grabs_) {
      if (grab.keycode != ev->xkey.keycode) continue;
      if (ev->type == KeyPress) {
        if (state != grab.modifiers) continue;
        if (grab.down) return GDK_FILTER_REMOVE;  // autorepeat: one press per press
        grab.down = true;
        auto callback = grab.callback;
        callback(KeyState::Pressed);
        return GDK_FILTER_REMOVE;
      }
      // A release belongs to the grab whose press was seen, whatever modifiers are still held.
      if (!grab.down) continue;
      grab.down = false;
      auto callback = grab.callback;
      callback(KeyState::Released);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  Display* display_;
  GdkDisplay* gdk_;
  ::Window root_;
  unsigned super_mask_ = 0;
  unsigned num_lock_mask_ = 0;
  std::map<HotKeyId, Grab> grabs_;
};

webshell::Status GtkPlatform::register_hot_key(HotKeyId id, const Accelerator& keys, HotKeyCallback on_event) {
  if (!hot_keys_) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) {
      return Error("global shortcuts need an X11 display (the shortcut " + keys.display() + " was not registered)");
    }
    hot_keys_ = std::make_shared<X11HotKeys>(gdk_x11_display_get_xdisplay(display), display);
  }
  return hot_keys_->add(id, keys, std::move(on_event));
}

void GtkPlatform::unregister_hot_key(HotKeyId id) {
  if (hot_keys_) hot_keys_->remove(id);
}

}  // namespace webshell::gtk
