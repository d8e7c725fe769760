#pragma once
// A stand-in tray host on the test desktop's session bus: it owns org.kde.StatusNotifierWatcher,
// records the entries that register, and drives an entry as a tray host would, through its
// org.kde.StatusNotifierItem and com.canonical.dbusmenu interfaces.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

struct TrayRow {
  int id = 0;
  std::string type;  // "separator" or ""
  std::string label;
  bool enabled = true;
};

class TrayHost {
 public:
  explicit TrayHost(const std::string& bus_address);
  ~TrayHost();

  // The bus name of the first entry that registered.
  std::optional<std::string> wait_for_item(std::chrono::milliseconds timeout);

  GVariant* item_property(const std::string& service, const char* name);  // caller unrefs
  std::vector<TrayRow> menu_rows(const std::string& service);
  void click(const std::string& service, int id);
  void activate(const std::string& service);  // a left click on the entry

 private:
  void serve();
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                      GDBusMethodInvocation*, gpointer);

  std::string address_;
  GDBusConnection* client_ = nullptr;  // for driving entries, from the test's thread
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> items_;
  bool ready_ = false;
};

}  // namespace e2e
