#include "commands.hpp"

namespace tamlo {

bool dispatch_command(webshell::Invocation& invocation) {
  (void)invocation;
  return false;
}

}  // namespace tamlo
