#pragma once
// Pieces shared by the files of this layer; not for its callers.

#include <string>
#include <string_view>

namespace kiri::os::internal {

// A real UTF-8 path in the system's form: code page 932, '\' separators.
std::string ToSystemForm(std::string_view real);

// Eight letters and digits from the system's random source, for names of new files.
std::string RandomToken();

}  // namespace kiri::os::internal
