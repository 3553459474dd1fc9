/*
 * Makes a random UUID with libuuid and returns its lower-case text.
 */
#include "platform/uuid_text.h"

#include <uuid/uuid.h>

namespace KBT {

Tstr<char> NewUuidText() {
  uuid_t id;
  uuid_generate_random(id);
  // Holds 36 characters and the terminating NUL.
  char text[37];
  uuid_unparse_lower(id, text);
  return Tstr<char>(text);
}

}  // namespace KBT
