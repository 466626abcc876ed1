#pragma once
// The support library's part of the engine context: the one place that holds
// what the library shares across the process (the expression-node pool, the
// record-bitmap pool, the sort-order map cache and the engine's file list). The
// engine's part (db/engine/EngineContext.h) adds the engine session and refers
// to this one; together they are the only process-wide state of the engine.
//
// There is one TLibraryContext for the life of the process (LibraryContext()),
// constant-initialised, so it exists before any start and in programs that
// use the file layer alone. What it holds is made by Start (StartEngineLibrary)
// and freed by Stop (StopEngineLibrary); the file list alone can also be made
// and freed by MakeFileList and FreeFileList (CreateFileList, DestroyFileList:
// the table-file tests and the helper programs use the file layer without the
// rest of the library).
//
// Thread rules:
//  1. Start, Stop, MakeFileList and FreeFileList run under the context's mutex:
//     two threads starting at once make one set of objects, and a stop frees
//     each object once.
//  2. The accessors read without a lock (acquire loads of pointers published
//     with release stores after an object is fully made), since the pools are
//     taken from on every expression and filter.
//  3. An object handed out stays valid until the stop that frees it: stop only
//     when no thread uses the library any more (each object serialises its own
//     users with its own mutex).

#include <atomic>

#include "platform/os/Mutex.h"

namespace kiri {

class TExpTokenStack;
class TRecordsBitmapStack;
class TLanguageCharMapsList;
class TFileList;

class TLibraryContext {
 public:
  constexpr TLibraryContext() = default;
  // Frees what a program left running at its exit, as Stop does.
  ~TLibraryContext();
  TLibraryContext(const TLibraryContext&) = delete;
  TLibraryContext& operator=(const TLibraryContext&) = delete;

  // Makes the node pool, the bitmap pool, the sort-map cache and the file list
  // (an existing file list is kept); nothing when started.
  void Start() KIRI_EXCLUDES(mutex_);
  // Frees them in the reverse order, the file list first with every file object
  // it holds; nothing when stopped.
  void Stop() KIRI_EXCLUDES(mutex_);
  bool Started() const KIRI_EXCLUDES(mutex_);

  // The file list alone: made when there is none; freed with its file objects.
  void MakeFileList() KIRI_EXCLUDES(mutex_);
  void FreeFileList() KIRI_EXCLUDES(mutex_);

  // Null while not made.
  TExpTokenStack* ExpTokens() const { return expTokens_.load(std::memory_order_acquire); }
  TRecordsBitmapStack* Bitmaps() const { return bitmaps_.load(std::memory_order_acquire); }
  TLanguageCharMapsList* CharMaps() const { return charMaps_.load(std::memory_order_acquire); }
  TFileList* Files() const { return files_.load(std::memory_order_acquire); }

 private:
  void FreeAll() KIRI_REQUIRES(mutex_);

  mutable TMutex mutex_;
  bool started_ KIRI_GUARDED_BY(mutex_) = false;
  // Owned. Stored only under mutex_; read by any thread.
  std::atomic<TExpTokenStack*> expTokens_{nullptr};
  std::atomic<TRecordsBitmapStack*> bitmaps_{nullptr};
  std::atomic<TLanguageCharMapsList*> charMaps_{nullptr};
  std::atomic<TFileList*> files_{nullptr};
};

// The process's library context.
TLibraryContext& LibraryContext();

}  // namespace kiri
