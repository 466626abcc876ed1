/*
 * Creates a uniquely named folder under the system's temporary path and deletes the whole tree in
 * the destructor, first giving the owner full rights on what lies in it.
 */
#include "support/TempDir.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace kiri::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kiritest.XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Files a test left read-only must not keep the folder from going.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

}  // namespace kiri::test
