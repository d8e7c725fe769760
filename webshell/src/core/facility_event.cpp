// "plugin:event|...": page subscriptions and page-originated events.

#include "core/args.hpp"
#include "core/builtin_facilities.hpp"
#include "core/shell.hpp"

namespace webshell {

namespace {

// All four commands share this step; a name that fails it gets the same text as EventBus::emit
// would give.
Result<std::string> event_name(const Invocation& inv) {
  auto name = string_argument(inv.command(), inv.payload(), "event");
  if (!name.ok()) return Error(invalid_args_text("event", inv.command(), name.error().message));
  if (!EventBus::valid_name(*name)) {
    return Error("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  return name;
}

Result<uint64_t> number_argument(const Invocation& inv, const std::string& key) {
  auto value = required_argument(inv.command(), inv.payload(), key);
  if (!value.ok()) return Error(invalid_args_text(key, inv.command(), value.error().message));
  // The sign check reads the value as int64_t; only after it passes is the value read as unsigned.
  if (!value->is_number_integer() || value->get<int64_t>() < 0) {
    return Error(invalid_args_text(key, inv.command(),
                                   "invalid type: " + json_type_description(*value) + ", expected u32"));
  }
  return value->get<uint64_t>();
}

json payload_of(const Invocation& inv) {
  const auto& v = inv.payload().value;
  // value() may only be called on an object, hence the check first. A missing payload, or a
  // request that is not an object, gives a null payload rather than an error.
  if (!v.is_object()) return nullptr;
  return v.value("payload", json());
}

}  // namespace

std::unique_ptr<Facility> event_facility(Shell& shell) {
  Shell* s = &shell;
  return std::make_unique<TableFacility>(
      "event",
      std::vector<std::pair<std::string, TableFacility::Handler>>{
          {"listen",
           [s](Invocation& inv) {
             auto name = event_name(inv);
             if (!name.ok()) return inv.reject(name.error().message);
             auto handler = number_argument(inv, "handler");
             if (!handler.ok()) return inv.reject(handler.error().message);
             // The subscription id resolved here is what the page later passes as eventId to
             // unlisten.
             inv.resolve(s->events().subscribe(inv.caller().webview, *name, *handler));
           }},
          {"unlisten",
           [s](Invocation& inv) {
             auto name = event_name(inv);
             if (!name.ok()) return inv.reject(name.error().message);
             auto id = number_argument(inv, "eventId");
             if (!id.ok()) return inv.reject(id.error().message);
             // An unknown id still resolves with null.
             s->events().unsubscribe(inv.caller().webview, *name, *id);
             inv.resolve(nullptr);
           }},
          {"emit",
           [s](Invocation& inv) {
             auto name = event_name(inv);
             if (!name.ok()) return inv.reject(name.error().message);
             // The Status of Shell::emit is the answer, so a failed delivery fails the page's
             // call.
             inv.reply(s->emit(*name, payload_of(inv)));
           }},
          {"emit_to",
           [s](Invocation& inv) {
             auto name = event_name(inv);
             if (!name.ok()) return inv.reject(name.error().message);
             const auto& v = inv.payload().value;
             // A missing or non-object payload, an absent target, or a target that is neither
             // string nor object all leave label empty.
             json target = v.is_object() ? v.value("target", json()) : json();
             std::string label;
             if (target.is_string()) {
               label = target.get<std::string>();
             } else if (target.is_object()) {
               // Read by hand: json::value() throws when the member is there with another type.
               auto it = target.find("label");
               if (it != target.end() && !it->is_string()) {
                 return inv.reject(invalid_args_text(
                     "target", inv.command(), "invalid type: " + json_type_description(*it) + ", expected a string"));
               }
               if (it != target.end()) label = it->get<std::string>();
             }
             // What an empty label selects is decided by Shell::emit_to.
             inv.reply(s->emit_to(label, *name, payload_of(inv)));
           }},
      });
}

}  // namespace webshell
