// Field values in record buffers, computed fields, defaults and the required,
// minimum and maximum checks.

#include "db/engine/DataCursor.h"

namespace kiri {

void TDataCursor::GetField(std::uint16_t, const std::uint8_t*, bool&, void*) const { RaiseNotBuilt("GetField"); }
void TDataCursor::PutField(std::uint16_t, std::uint8_t*, const void*, bool, bool) { RaiseNotBuilt("PutField"); }
void TDataCursor::GetTableField(std::uint16_t, const std::uint8_t*, bool&, void*) const { RaiseNotBuilt("GetTableField"); }
void TDataCursor::PutTableField(std::uint16_t, std::uint8_t*, const void*, bool) { RaiseNotBuilt("PutTableField"); }
void TDataCursor::ReadFieldValue(const TFieldDesc&, const std::uint8_t*, bool&, void*) const { RaiseNotBuilt("ReadFieldValue"); }
void TDataCursor::WriteFieldValue(const TFieldDesc&, std::uint8_t*, const void*, bool, bool) { RaiseNotBuilt("WriteFieldValue"); }
void TDataCursor::ComputeFields(std::uint8_t*) { RaiseNotBuilt("ComputeFields"); }
void TDataCursor::EvaluateFieldValue(const std::uint8_t*, const TExpToken&, TExpValue&) { RaiseNotBuilt("EvaluateFieldValue"); }
void TDataCursor::SetComputedExpression(std::uint16_t, const TExpToken*) { RaiseNotBuilt("SetComputedExpression"); }
void TDataCursor::InitRecordDefaults(std::uint8_t*) { RaiseNotBuilt("InitRecordDefaults"); }
void TDataCursor::CheckValidity(const std::uint8_t*) { RaiseNotBuilt("CheckValidity"); }
bool TDataCursor::CheckLimit(std::string_view, int, const TFieldDesc&, const void*) const { RaiseNotBuilt("CheckLimit"); }

}  // namespace kiri
