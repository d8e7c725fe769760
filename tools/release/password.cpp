/*
 * Gets passwords for secret keys either from the first line of a file or from the controlling
 * terminal. ask_password opens /dev/tty, so the prompt and input bypass redirected standard
 * streams. It reads one or two lines with echo off and wipes with sodium_memzero every entered
 * copy it discards. Both paths refuse an empty password.
 */
#include "password.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>

namespace tamlo::release {
namespace {

using webshell::Error;
using webshell::Result;

Result<std::string> read_line_without_echo(int tty, std::string_view prompt) {
  termios saved;
  if (::tcgetattr(tty, &saved) != 0) return Error("Cannot read a password from the terminal");
  termios quiet = saved;
  // Only echo is turned off; line mode stays on, so input arrives after Enter and the byte loop
  // stops at the newline.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ::tcsetattr(tty, TCSAFLUSH, &quiet);
  (void)!::write(tty, prompt.data(), prompt.size());
  std::string line;
  char c;
  while (::read(tty, &c, 1) == 1 && c != '\n') line += c;
  ::tcsetattr(tty, TCSAFLUSH, &saved);
  (void)!::write(tty, "\n", 1);
  return line;
}

}  // namespace

Result<std::string> read_password_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line))
    return Error("Cannot read the password file " + file.string());
  // Drops the carriage return of a CRLF file, so "secret\r\n" yields "secret".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return Error("The password file " + file.string() + " holds no password");
  return line;
}

Result<std::string> ask_password(std::string_view prompt, Confirmation confirmation) {
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    return Error(
        "A password is needed and there is no terminal to ask for it: give "
        "--password-file");
  }
  auto first = read_line_without_echo(tty, prompt);
  if (first.ok() && confirmation == Confirmation::kTwice) {
    auto second = read_line_without_echo(tty, "Once more: ");
    // On a mismatch or a failed second read, the first entry is wiped and replaced by the error.
    if (!second.ok() || *second != *first) {
      sodium_memzero(first->data(), first->size());
      first = Error("The passwords differ");
    }
    if (second.ok()) sodium_memzero(second->data(), second->size());
  }
  ::close(tty);
  // The empty check comes after close(), so the terminal is closed on every path that opened it.
  if (first.ok() && first->empty()) return Error("The password is empty");
  return first;
}

}  // namespace tamlo::release
