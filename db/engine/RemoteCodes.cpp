/*
 * Turns a request code into its REQUEST_ name through a table built on first use from the code
 * list; unlisted codes and those past the last give an empty view.
 */
#include "db/engine/RemoteCodes.h"

#include <array>
#include <string>

namespace kiri {

std::string_view GetRequestCodeName(std::uint16_t code) {
  static const std::array<std::string, kLastRemoteRequestCode + 1> names = [] {
    std::array<std::string, kLastRemoteRequestCode + 1> out;
#define KIRI_REMOTE_REQUEST_NAME(name, value) out[value] = "REQUEST_" #name;
    KIRI_REMOTE_REQUEST_CODES(KIRI_REMOTE_REQUEST_NAME)
#undef KIRI_REMOTE_REQUEST_NAME
    return out;
  }();
  return code <= kLastRemoteRequestCode ? std::string_view(names[code]) : std::string_view();
}

}  // namespace kiri
