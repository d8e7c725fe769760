#pragma once
// Stand-ins for desktop services on the test's private session bus, written with GDBus: they run
// on a thread of their own and record what the application sent them.

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

class NotificationServer {
 public:
  struct Notification {
    std::string app_name, summary, body, desktop_entry;
    bool has_actions = false;
    bool suppress_sound = false;
  };
  explicit NotificationServer(const std::string& bus_address);
  ~NotificationServer();
  bool wait_for(size_t count, std::chrono::milliseconds timeout);
  std::vector<Notification> received();

 private:
  friend void on_notification_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                   GDBusMethodInvocation*, gpointer);
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Notification> received_;
};

}  // namespace e2e
