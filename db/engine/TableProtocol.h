#pragma once
// How users of one table stay apart: the byte-range locks on the table's three
// files, the lock states of a shared table, record locks and their owners, and
// change detection through the header counters. This header is the one place
// that fixes the byte ranges; the shared table (TDataTable) carries out the
// states below on the file objects' lock primitives.
//
// --- Lock regions ------------------------------------------------------------------
// Every offset lies beyond any byte a table file holds (each stops growing at
// 4000000000 bytes), with a high part of 0.
//
// file | lock                     | first byte            | length | taken by
// -----+--------------------------+-----------------------+--------+-----------------------
// .DAT | header byte              | 4294967295 (FFFFFFFF) |     1  | write lock (unless the
//      |                          |                       |        | transaction lock holds
//      |                          |                       |        | it), transaction lock
// .DAT | record n (n >= 1)        | 4294967294 - n        |     1  | the lock of record n
// .IDX | read slot s (1..65535)   | 4294967295 - s        |     1  | read lock, statement lock
// .IDX | exclusive range          | 4294901759 (FFFEFFFF) |  65536 | write lock
// .BLB | read slot s              | 4294967295 - s        |     1  | as .IDX, for a table with
// .BLB | exclusive range          | 4294901759            |  65536 | BLOB fields, .BLB open
//
// The exclusive range covers every slot byte and one byte below them, so it
// cannot be had while anybody holds a slot; a slot is "shared" by convention:
// each holder takes a byte of its own, chosen at random (a collision costs one
// retry with a new number). Record bytes of records 1..200000001 fill
// 4094967293..4294967293.
//
// --- Lock states of a shared table (one per table per process) ----------------------
//
//              ReadLock                 ReadUnlock
//   none --------------------> read --------------------> none      one cursor operation
//   none ---StatementReadLock--> statement --Unlock-----> none      one SQL statement
//   none ---WriteLock--> write (header byte, .IDX/.BLB exclusive) --WriteUnlock--> none
//   none ---TransactionLock--> transaction (header byte) ---TransactionUnlock--> none
//
// S1. The read and the statement lock exclude each other: whichever is held,
//     the other is skipped. The write and the transaction lock make both
//     unnecessary (they keep writers out already). None is taken twice.
// S2. An exclusive table, and one whose files carry the read-only attribute
//     (no locking), takes no byte-range lock at all.
// S3. Inside a transaction the write lock does not take the header byte again
//     (the transaction lock holds it) and does not re-read the headers.
// S4. Every lock taken is followed, while it is held, by the change check
//     below; its result is the lock's "changed" answer.
// S5. Locks are retried: the header byte and the exclusive ranges 1 + 32766
//     times, 3 ms apart; a read slot as often, with a new random slot each
//     time; a record lock 1 + the session's retry count times, the session's
//     wait apart, without holding the read lock while waiting. Failure raises
//     10249 (table locks) or 10258 (record locks). The one exception is the
//     statement lock's take without waiting (TryStatementReadLock, for the
//     batches of an SQL fill): one try of the header byte (held by a writer
//     waiting for the slots or by a transaction elsewhere), a few slots while
//     it is held, no sleep; a refusal is an answer, not an error.
//
// --- Record locks and their owners -------------------------------------------------
// R1. A record lock belongs to the cursor that took it (TDataCursor.LockedRecord);
//     the shared table keeps, per process, which records it holds the byte lock
//     of (LockedRecords), which of them a cursor holds (CursorLockedRecords) and
//     which were unlocked inside a transaction (DeferredUnlocks).
// R2. A second cursor of the process asking for a record another cursor holds
//     is refused at once with 10258; the byte lock is never taken twice.
// R3. Inside a transaction an unlock is deferred: the byte lock stays until
//     commit, rollback or an interval commit.
// R4. The data file only takes and releases record bytes (TDataFile.LockRecord,
//     UnlockRecord); it keeps no list of them.
//
// --- Change detection --------------------------------------------------------------
// C1. Each of the three headers starts with a change counter that rises with
//     every header write. A user whose image holds another counter than the
//     file knows that somebody else wrote the table.
// C2. The check (CheckTableFilesForChanges) runs only while a lock keeps other
//     writers out: right after a table lock is taken, and on a cache miss
//     through the owner's LockAndRefresh (TableOwner.h), never from a cursor
//     called by a cache. It refreshes the headers and drops exactly the caches
//     a change invalidated:
//       index counter changed  -> index pages dropped, data header re-read,
//                                 records dropped
//       else data counter      -> records dropped
//       BLOB counter changed   -> blocks dropped (independently)
// C3. Buffers held while a cache is dropped stay valid until released
//     (BufferCache.h); a fetch that saw a change returns no buffer and its
//     caller restarts from the top, where the cursor repositions itself.
// C4. A cursor keeps its own copy of the three counters (taken at open, after
//     its own writes, after repositioning) and compares it with the images.
//
// --- Write order of one change outside a transaction --------------------------------
// W1. write lock; record lock when needed; the change in the caches; write-out
//     of the data file (records, header, descriptors), then the index file
//     (pages, header), then the BLOB file (blocks, header); record unlock;
//     write unlock. Readers elsewhere never see half a change: they take a read
//     slot, which cannot be had while the write lock is held.
//
// --- Failure and release rules of the shared table -----------------------------------
// F1. A lock sequence that fails half-way (a slot, the header byte, an
//     exclusive range, or the change check after them) releases what it took
//     before it raises: no byte stays locked by a lock that was refused.
// F2. Releases (unlock of a table lock, release of the record locks, close,
//     commit pass 3, rollback) try every release and raise the first failure.
// F3. A record locked again inside the transaction that deferred its unlock is
//     the cursor's again: it leaves the deferred set and is not released with
//     the deferred records at commit or at an interval commit.
// F4. A rollback releases every lock the table holds, the write lock of a
//     commit whose pass 1 failed included.
//
// --- Which cursor step calls which table operation ---------------------------------
//   cursor step                              table operations (TDataTable)
//   ---------------------------------------  ------------------------------------------
//   TDataCursor.Open (first cursor)          Open (via TDataDirectory.OpenSharedTable),
//                                            then ReadLock, VerifyHeaders, ReadUnlock
//   TDataCursor.CheckForChanges (strict)     ReadLock, held to the operation's end
//   every positioning or reading operation   ReadUnlock at its end (also on errors): it
//                                            releases a read lock that a cache miss
//                                            took through LockAndRefresh
//   TDataCursor.ReadLock / ReadUnlock        ReadLock / ReadUnlock
//   TDataCursor.WriteLockTable / ...Unlock   StatementReadLock / StatementReadUnlock
//   TDataCursor.TryLockTableForBatch         TryStatementReadLock (released by
//                                            WriteUnlockTable)
//   TDataCursor.BeginWrite / EndWrite        WriteLock / WriteUnlock
//   TDataCursor.LockRecord (n)               IsCursorLocked (refuse at once, 10258),
//                                            LockRecord, MarkCursorLocked
//   TDataCursor.UnlockRecord (n)             ClearCursorLocked, UnlockRecord
//   TDataCursor.FlushBuffers                 FlushBuffers (shared or asked), else
//                                            MarkHeadersChanged
//   edit start, pessimistic                  (cursor) LockRecord of the current record
//   post, optimistic                         WriteLock, then (cursor) LockRecord; the
//                                            record unlocked when the post ends
//   cancel, pessimistic                      (cursor) UnlockRecord
//   delete                                   IsCursorLocked, (cursor) LockRecord,
//                                            UnlockRecord when the delete ends
//   append                                   WriteLock, LockRecord of the new number,
//                                            FlushBuffers, UnlockRecord, WriteUnlock
//   TDataCursor.Close                        ReleaseRecordLocks is the table's (last
//                                            close); the cursor's own record first
//                                            through ClearCursorLocked, UnlockRecord
//   transactions (TDataDirectory)            StartTransaction; Commit: CommitWriteLock,
//                                            CommitWrite, EndCommit; Rollback

#include <cstdint>

namespace kiri {

class TFileHandler;
class TDataFile;
class TIndexFile;
class TBlobFile;

// .DAT
constexpr std::int64_t kDatHeaderLockByte = 4294967295LL;
constexpr std::int64_t kDatRecordLockBase = 4294967294LL;  // record n: base - n
// .IDX and .BLB
constexpr std::int64_t kSlotLockBase = 4294967295LL;  // slot s: base - s
constexpr std::int32_t kMaxLockSlot = 65535;
constexpr std::int64_t kExclusiveLockStart = 4294901759LL;
constexpr std::int64_t kExclusiveLockLength = 65536;

// Retries of the header byte, the exclusive ranges and the read slots.
constexpr int kTableLockRetries = 32766;
constexpr int kTableLockWaitMs = 3;

// One try and `retries` more, sleeping `waitMs` (through the OS seam) before
// each further try; false when all failed.
bool LockRangeRetrying(TFileHandler& file, std::int64_t start, std::int64_t length, int retries = kTableLockRetries,
                       int waitMs = kTableLockWaitMs);
// A read slot at a random number (0 taken as 1), a new number for each try; the
// slot taken, 0 when all tries failed.
std::int32_t LockReadSlot(TFileHandler& file, int retries = kTableLockRetries, int waitMs = kTableLockWaitMs);
// Slot numbers tried by a take that must not wait.
constexpr int kNoWaitSlotTries = 3;
// A read slot taken without waiting: up to `tries` random numbers one after
// another, no sleep between them (a writer's exclusive range refuses them all
// at once); the slot taken, 0 when every try failed.
std::int32_t TryLockReadSlot(TFileHandler& file, int tries = kNoWaitSlotTries);
// One try; false for a slot out of 1..65535 or a failed release.
bool UnlockReadSlot(TFileHandler& file, std::int32_t slot);

// The change check of C2 over the table's files (blob: nullptr when the table
// has no BLOB fields or its file is not open); true when another user changed
// the table.
bool CheckTableFilesForChanges(TDataFile& data, TIndexFile& index, TBlobFile* blob);

}  // namespace kiri
