#pragma once
// The multi-PC state of this PC in the state table SetTable: the state word of the
// window it has open, the heartbeat of an editing window, the change notices left
// for the other PCs, and the busy check that keeps windows shut while another PC
// edits settings, backs up or brings the data up to date. Everything acts on a
// client PC only; elsewhere the operations return at once (0, "" or nothing).
// All of them work through DataModule9; every write runs in its transaction
// pattern (a failure rolls back and raises ERollbackError).

#include <cstdint>
#include <string>
#include <string_view>

namespace kiri {

// Writes the PC's state word ("" clears its state and its notices); the row is
// made by the first write. 1 on a client, 0 elsewhere.
int SetTableJyotaiSet(std::string_view state, std::string_view pcId);
// The heartbeat of an editing window: this PC's state and its time stamp.
void SetTableLockKousin(std::string_view state, std::int32_t stamp);
// The current local time as the heartbeat stamp "ddhhnnss" read as a number.
std::int32_t HeartbeatStamp();
// Posts a change notice to every other PC's list. 1.
int SetTableHenkoTuuti(std::string_view notice);
// This PC's pending notices; "" when it has no row.
std::string SetTableDataRead();
// Empties this PC's notices.
void SetTableDataClear();
// The busy code of another PC: 0 free, 1 editing, 2 settings, 3 backup, 4 version-up.
int HensyuChuChk();
// The message of a busy code (1 to 4); "" for others.
std::string JyotaiMsgStr(int code);

}  // namespace kiri
