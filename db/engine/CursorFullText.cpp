// Full text: the text-index parameters, the word tests of TEXTSEARCH and
// TEXTOCCURS, and the upkeep of index 32's keys by the record operations.

#include "db/engine/DataCursor.h"

namespace kiri {

void TDataCursor::LoadTextIndexParams() { RaiseNotBuilt("LoadTextIndexParams"); }
const TLanguageStringList& TDataCursor::GetStopWords() { RaiseNotBuilt("GetStopWords"); }
TCharSet TDataCursor::GetSpaceChars() { RaiseNotBuilt("GetSpaceChars"); }
TCharSet TDataCursor::GetIncludeChars() { RaiseNotBuilt("GetIncludeChars"); }
void TDataCursor::SetTextIndexParams(const TStringList*, const TCharSet&, const TCharSet&) { RaiseNotBuilt("SetTextIndexParams"); }
void TDataCursor::WriteTextIndexParams() { RaiseNotBuilt("WriteTextIndexParams"); }
void TDataCursor::AddTextIndexKeys(const std::uint8_t*) { RaiseNotBuilt("AddTextIndexKeys"); }
bool TDataCursor::ModifyTextIndexKeys(const std::uint8_t*, const std::uint8_t*) { RaiseNotBuilt("ModifyTextIndexKeys"); }
void TDataCursor::DeleteTextIndexKeys(const std::uint8_t*) { RaiseNotBuilt("DeleteTextIndexKeys"); }
bool TDataCursor::IsTextIndexField(std::uint16_t) const { RaiseNotBuilt("IsTextIndexField"); }
bool TDataCursor::HasTextIndexFields() const { RaiseNotBuilt("HasTextIndexFields"); }
void TDataCursor::SplitTextIndexWords(std::string_view, bool, TLanguageStringList&) { RaiseNotBuilt("SplitTextIndexWords"); }
bool TDataCursor::TextSearch(std::uint16_t, std::string_view, std::string_view) { RaiseNotBuilt("TextSearch"); }
std::int32_t TDataCursor::TextOccurs(std::uint16_t, std::string_view, std::string_view) { RaiseNotBuilt("TextOccurs"); }

}  // namespace kiri
