/*
 * Starts the application. make_builder registers the facilities, the setup hook and the command
 * dispatcher. run_with then creates the context on its own thread with the configured stack size
 * and joins it at once, so CreationJob is only read after the thread has finished. After that it
 * runs the shell and exits with its status. Any launch failure goes through fail, which prints one
 * line and exits with 101.
 */
#include "run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "commands.hpp"
#include "context.hpp"
#include "core/shell.hpp"
#include "setup.hpp"
#include "webshell/facilities.hpp"

namespace tamlo {

namespace {

constexpr int kLaunchFailure = 101;

// Newlines become spaces, so "a\nb" prints as "a b" on one line.
[[noreturn]] void fail(const std::string& message) {
  // One line: the message is the whole report, and nothing is shown in a dialog.
  std::string line = message;
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::exit(kLaunchFailure);
}

// `create` points into the caller's options, which outlive the join. `context` stays empty unless
// creation succeeded, and `failure` then holds the reason.
struct CreationJob {
  std::function<webshell::Context()>* create;
  std::optional<webshell::Context> context;
  std::string failure;
};

// Exceptions are caught here, because one escaping a thread function would terminate the process.
void* create_context_thread(void* arg) {
  auto* job = static_cast<CreationJob*>(arg);
  pthread_setname_np(pthread_self(), "gen-context");
  try {
    job->context.emplace((*job->create)());
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

// The order of the facilities is fixed.
webshell::Builder make_builder() {
  namespace f = webshell::facilities;
  webshell::Builder builder;
  builder.facility(f::shell())
      .facility(f::dialog())
      .facility(f::notification())
      .facility(f::updater())
      .facility(f::deep_link())
      .facility(f::global_shortcut())
      .setup(setup)
      .invoke_handler(dispatch_command);
  return builder;
}

void run_with(RunOptions options) {
  webshell::Builder builder = make_builder();

  // The context is made on a thread with a large stack and joined at once: creation is synchronous.
  CreationJob job{&options.create_context, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // If setting the stack size fails, no thread is created and the error code goes to fail.
  int rc = pthread_attr_setstacksize(&attr, options.context_stack_bytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, create_context_thread, &job);
  pthread_attr_destroy(&attr);
  // fail never returns, so pthread_join is never reached with an uncreated thread.
  if (rc != 0) fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.context) fail("the generated application context failed during creation: " + job.failure);

  auto result = options.run_shell(std::move(builder), std::move(*job.context));
  if (!result.ok()) {
    const std::string& message = result.error().message;
    // Messages carrying the setup prefix already name their cause and are printed as they stand.
    if (message.starts_with(webshell::kSetupFailurePrefix)) fail(message);
    fail("error while running the application: " + message);
  }
  std::fflush(stdout);
  // The shell's return value becomes the process exit status.
  std::exit(result.value());
}

// The defaults: the compiled-in context, and the builder's own run.
void run() {
  run_with(RunOptions{
      .create_context = create_context,
      .run_shell = [](webshell::Builder builder, webshell::Context context) { return builder.run(std::move(context)); },
  });
}

}  // namespace tamlo
