#pragma once
// The database component: one database of a session component, a folder of
// tables, the in-memory database ("Memory") or a database on a server. It
// binds to its session by SessionName, holds the engine database
// (TDataDirectory) while connected, keeps the datasets that use it, and
// carries the program's transaction calls.
//
// A dataset that names a database no component provides gets one made by its
// session (TKiriSession::OpenDatabase), marked MadeBySession: such a database
// gives way to an explicit component of the same name while no dataset uses it.
//
// Shared handles: database components of one session and name that all have
// HandleShared set use one engine database; the first to connect opens it, the
// others borrow it. A borrower holds a reference of its own on the engine
// database, so the one that opened it may close first without leaving the
// borrower with a freed handle.
//
// Opening takes the session's engine lock; the transaction calls do not. The
// component is used by one thread at a time.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/Component.h"

namespace kiri {

class TDataDirectory;
class TKiriDBDataSet;
class TKiriSession;

// True for an empty text, or one that holds ":" or "\" outside two-byte characters.
bool IsPathName(std::string_view text);

class TKiriDatabase : public TComponent {
 public:
  using TNotifyEvent = std::function<void(TKiriDatabase& sender)>;

  // Binds to the owner when it is a session component, else to the default session.
  explicit TKiriDatabase(TComponent* owner);
  ~TKiriDatabase() override;

  // ---- Properties --------------------------------------------------------------------
  std::string EngineVersion() const { return "3.30"; }
  void SetEngineVersion(const std::string&) {}
  bool Connected() const { return Handle_ != nullptr; }
  void SetConnected(bool connected);
  const std::string& DatabaseName() const { return DatabaseName_; }
  void SetDatabaseName(const std::string& name);
  const std::string& Directory() const { return Directory_; }
  void SetDirectory(const std::string& directory);
  const std::string& RemoteDatabase() const { return RemoteDatabase_; }
  void SetRemoteDatabase(const std::string& name);
  bool HandleShared() const { return HandleShared_; }
  void SetHandleShared(bool on) { HandleShared_ = on; }
  bool KeepConnection() const { return KeepConnection_; }
  void SetKeepConnection(bool on);
  const std::string& SessionName() const { return SessionName_; }
  void SetSessionName(const std::string& name);
  TNotifyEvent BeforeConnect;

  // ---- Connection and transactions -----------------------------------------------------
  void Open();
  void Close();
  virtual void Commit(bool forceFlush);
  virtual void Rollback();
  virtual void StartTransaction();
  bool InTransaction() const;

  // ---- State -----------------------------------------------------------------------------
  // The engine database while connected.
  TDataDirectory* Handle() const { return Handle_; }
  TKiriSession* Session() const { return Session_; }
  bool MadeBySession() const { return MadeBySession_; }
  bool BorrowedHandle() const { return BorrowedHandle_; }
  // Datasets holding the database open through TKiriSession::OpenDatabase.
  int DataSetRefCount() const { return DataSetRefCount_; }
  int DataSetCount() const { return static_cast<int>(BoundDataSets.size()); }
  TKiriDBDataSet* DataSets(int index) const;

  // "Cannot perform this operation on a closed / an open database."
  void CheckActive() const;
  void CheckInactive() const;
  // "Database name is missing." for an empty name of a database the session did not make.
  void CheckDatabaseName() const;
  // Finds the session by SessionName and registers with it; activating: an
  // unknown name raises and the session is activated.
  void BindSession(bool activate);

  void Notification(TComponent* component, TOperation operation) override;

 protected:
  void Loaded() override;

 private:
  friend class TKiriSession;
  friend class TKiriDBDataSet;

  void CheckDuplicateName(const std::string& name);
  bool TryBorrowSharedHandle();
  void CloseDataSets();
  void AddDataSet(TKiriDBDataSet* dataSet);
  void RemoveDataSet(TKiriDBDataSet* dataSet);

  std::string DatabaseName_;
  std::string Directory_;
  std::string RemoteDatabase_;
  bool HandleShared_ = false;
  bool KeepConnection_ = true;
  std::string SessionName_;

  std::vector<TKiriDBDataSet*> BoundDataSets;
  bool MadeBySession_ = false;
  bool StreamedConnected = false;
  bool BorrowedHandle_ = false;
  bool Closing = false;  // Close is under way: a dataset letting go re-enters nothing
  std::int32_t DataSetRefCount_ = 0;
  TDataDirectory* Handle_ = nullptr;
  TKiriSession* Session_ = nullptr;
};

}  // namespace kiri
