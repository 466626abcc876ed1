#pragma once
// The multi-PC state of this PC in the state table SetTable: the state word of the
// window it has open, the heartbeat of an editing window, the change notices left
// for the other PCs, and the busy check that keeps windows shut while another PC
// edits settings, backs up or brings the data up to date. Everything acts on a
// client PC only; elsewhere the operations return at once (0, "" or nothing).
// All of them work through DataModule9; every write runs in its transaction
// pattern (a failure rolls back and raises ERollbackError).

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "app/foundation/OneBasedArray.h"

namespace kiri {

// One change notice as the windows read it: for each record kind 1 to 5 the id
// it names and what happened to it (0 nothing, 1 deleted, 2 added, 3 corrected).
struct HenkoType {
  OneBasedArray<std::int32_t, 5> Id;
  OneBasedArray<std::int32_t, 5> Sousa;
};
inline constexpr std::int32_t kHenkoSakujyo = 1;
inline constexpr std::int32_t kHenkoTuika = 2;
inline constexpr std::int32_t kHenkoTeisei = 3;

// The change records of the notices this PC read last (HenkoListSet).
extern std::vector<HenkoType> HenkoList;

// The notice that stands for every notice a list has no room for: every window
// that polls reloads everything on it (it is also what the choice-list editors post).
std::string ZenHenkoNotice();
// Room of a PC's notice list in the state table, in bytes.
inline constexpr std::size_t kHenkoListRoom = 50;
// The list a PC holds after a notice reaches it: "" while the PC is at the menu
// (state ""), else the notice appended after a comma, or ZenHenkoNotice() when
// that would not fit into kHenkoListRoom.
std::string HenkoListAppend(std::string_view list, std::string_view state, std::string_view notice);
// Heartbeats older than this no longer keep a PC busy.
inline constexpr int kHeartbeatLifeSeconds = 60;
// Seconds from the heartbeat stamp to now (both "ddhhnnss"). Stamps carry no
// month: now's year and month place the stamp in this month, the one before or
// the next, whichever is nearest, a place more than half a day ahead of now
// counting only when there is no other. Negative when the stamp is ahead of now
// (the other PC's clock runs ahead).
std::int64_t HeartbeatAge(std::int32_t stamp, std::int32_t now, int year, int month);

// Writes the PC's state word ("" clears its state and its notices) with the
// heartbeat stamp of now; the row is made by the first write. 1 on a client, 0 elsewhere.
int SetTableJyotaiSet(std::string_view state, std::string_view pcId);
// The heartbeat of an editing window: this PC's state and its time stamp.
void SetTableLockKousin(std::string_view state, std::int32_t stamp);
// The current local time as the heartbeat stamp "ddhhnnss" read as a number.
std::int32_t HeartbeatStamp();
// The stamp of a moment.
std::int32_t HeartbeatStampOf(std::time_t moment);
// Posts a change notice to every other PC's list. 1.
int SetTableHenkoTuuti(std::string_view notice);
// This PC's pending notices; "" when it has no row. The list read is kept for
// SetTableDataClear.
std::string SetTableDataRead();
// Parses a notice list into HenkoList, one record per comma field; "" leaves it as it was.
void HenkoListSet(std::string_view list);
// Removes the notices SetTableDataRead read last from this PC's list, keeping
// any that arrived since (compared and written in one transaction).
void SetTableDataClear();
// The same for a list read by other means.
void SetTableDataClear(std::string_view readList);
// The busy code of another PC: 0 free, 1 editing, 2 settings, 3 backup, 4 version-up.
// A PC counts only while its heartbeat (or state write) is at most
// kHeartbeatLifeSeconds old, so a PC that stopped without clearing its state
// blocks no one for long.
int HensyuChuChk();
// The message of a busy code (1 to 4); "" for others.
std::string JyotaiMsgStr(int code);

}  // namespace kiri
