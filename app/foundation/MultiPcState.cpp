#include "app/foundation/MultiPcState.h"

// Placeholder until the state protocol lands: behaves as on a standalone PC.

namespace kiri {

int SetTableJyotaiSet(std::string_view, std::string_view) { return 0; }
void SetTableLockKousin(std::string_view, std::int32_t) {}
std::int32_t HeartbeatStamp() { return 0; }
int SetTableHenkoTuuti(std::string_view) { return 1; }
std::string SetTableDataRead() { return {}; }
void SetTableDataClear() {}
int HensyuChuChk() { return 0; }
std::string JyotaiMsgStr(int) { return {}; }

}  // namespace kiri
