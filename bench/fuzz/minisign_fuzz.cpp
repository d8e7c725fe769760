// Keys come from the build configuration, but signatures come from the update server: the readers
// must survive any text. The input is tried as a public key and a signature, both as file text and
// in the base64 form the client is given; when both halves of an input (split at the first NUL)
// read, the signature is checked over the input too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "facilities/updater/minisign.hpp"

using namespace webshell::updater;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)decode_public_key(text);
  (void)decode_signature(text);
  (void)parse_public_key(text);
  const auto signature = parse_signature(text);
  if (signature.ok()) {
    // A trusted comment is one line of the file.
    if (signature->trusted_comment.find('\n') != std::string::npos) std::abort();
  }

  const size_t split = text.find('\0');
  if (split != std::string_view::npos) {
    const auto k = parse_public_key(text.substr(0, split));
    const auto s = parse_signature(text.substr(split + 1));
    if (k.ok() && s.ok()) {
      // Random keys and signatures essentially never verify; what matters is that nothing
      // crashes and that both paths refuse a signature of another key with the same text.
      const auto whole = verify(*k, *s, std::span(data, size));
      const auto prehashed = verify_prehashed(*k, *s, Blake2b512Digest{});
      if (k->key_id != s->key_id &&
          (whole.ok() || prehashed.ok() || whole.error().message != kOtherKeyText ||
           prehashed.error().message != kOtherKeyText)) {
        std::abort();
      }
    }
  }
  return 0;
}
