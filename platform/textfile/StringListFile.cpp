/*
 * Loads and saves a string list as one text file, turning failure into exceptions; a load that
 * fails throws before it touches the list.
 */
#include "platform/textfile/StringListFile.h"

#include <string>

#include "platform/textfile/TextFile.h"

namespace kiri {

void LoadFromFile(TStringList& list, std::string_view path) {
  std::string content;
  if (!ReadTextFile(path, content)) throw EFOpenError("Cannot open file \"" + std::string(path) + "\"");
  list.SetText(content);
}

void SaveToFile(const TStringList& list, std::string_view path) {
  if (!WriteTextFile(path, list.Text())) throw EFCreateError("Cannot create file \"" + std::string(path) + "\"");
}

}  // namespace kiri
