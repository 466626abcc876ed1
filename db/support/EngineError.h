#pragma once
// Engine errors. Every failure inside the engine reaches its caller as one
// exception class, EKiriEngineError, raised only through RaiseEngineError: it
// carries the 16-bit engine code, the OS and socket error numbers of the moment,
// seven context texts and the message "Kiri Engine Error # <code> <text>".
//
// The last error raised is kept in an error record of the raising thread (each
// thread sees its own last error); RaiseEngineErrorCode and GetLastEngineErrorCode
// read it.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "platform/data/DatabaseError.h"

namespace kiri {

using TEngineErrorCode = std::uint16_t;

// Codes named by the engine (see EngineError.cpp for their texts).
enum : TEngineErrorCode {
  KIRI_NONE = 0,
  KIRI_BOF = 8705,
  KIRI_EOF = 8706,
  KIRI_KEYORRECDELETED = 8708,
  KIRI_NOCURRREC = 8709,
  KIRI_RECNOTFOUND = 8710,
  KIRI_ENDOFBLOB = 8711,
  KIRI_HEADERCORRUPT = 8961,
  KIRI_FILECORRUPT = 8962,
  KIRI_MEMOCORRUPT = 8963,
  KIRI_INDEXCORRUPT = 8965,
  KIRI_READERR = 9217,
  KIRI_WRITEERR = 9218,
  KIRI_FILEDELETEFAIL = 9220,
  KIRI_FILENOACCESS = 9221,
  KIRI_RECTOOBIG = 9477,
  KIRI_TABLEFULL = 9479,
  KIRI_INTERNALLIMIT = 9482,
  KIRI_INDEXLIMIT = 9487,
  KIRI_FLDLIMIT = 9492,
  KIRI_OPENBLOBLIMIT = 9494,
  KIRI_BLOBLIMIT = 9498,
  KIRI_KEYVIOL = 9729,
  KIRI_MINVALERR = 9730,
  KIRI_MAXVALERR = 9731,
  KIRI_REQDERR = 9732,
  KIRI_OUTOFRANGE = 9985,
  KIRI_PRIMARYKEYREDEFINE = 9993,
  KIRI_INVALIDBLOBOFFSET = 9998,
  KIRI_INVALIDFLDTYPE = 10000,
  KIRI_INVALIDVCHKSTRUCT = 10006,
  KIRI_INDEXNAMEREQUIRED = 10010,
  KIRI_INVALIDPASSWORD = 10015,
  KIRI_INVALIDINDEXNAME = 10022,
  KIRI_INVALIDIDXDESC = 10023,
  KIRI_INVALIDKEY = 10026,
  KIRI_INDEXEXISTS = 10027,
  KIRI_INVALIDBLOBLEN = 10029,
  KIRI_INVALIDBLOBHANDLE = 10030,
  KIRI_TABLEOPEN = 10031,
  KIRI_INVALIDFIELDNAME = 10038,
  KIRI_NOSUCHFILTER = 10050,
  KIRI_INVALIDFILTER = 10051,
  KIRI_INVALIDINDEXDELETE = 10055,
  KIRI_LOCKED = 10241,
  KIRI_UNLOCKFAILED = 10242,
  KIRI_LOCKTIMEOUT = 10249,
  KIRI_NEEDEXCLACCESS = 10253,
  KIRI_RECLOCKFAILED = 10258,
  KIRI_NOTSUFFTABLERIGHTS = 10498,
  KIRI_NOTABLOB = 10753,
  KIRI_NOTINITIALIZED = 10758,
  KIRI_OSENOENT = 11010,
  KIRI_OSEMFILE = 11012,
  KIRI_OSEACCES = 11013,
  KIRI_OSEBADF = 11014,
  KIRI_OSENOMEM = 11016,
  KIRI_OSEINVMEM = 11017,
  KIRI_OSENODEV = 11023,
  KIRI_OSENOTSAM = 11025,
  KIRI_OSUNKNOWN = 11047,
  KIRI_REMOTECOMMLOST = 11276,
  KIRI_REMOTEUNKNOWN = 11279,
  KIRI_REMOTECONNECT = 11280,
  KIRI_REMOTENOLOGIN = 11281,
  KIRI_REMOTEMAXCONNECT = 11282,
  KIRI_REMOTEADDRESSBLOCK = 11283,
  KIRI_REMOTECALLBACK = 11284,
  KIRI_REMOTECALLBACKERR = 11285,
  KIRI_REMOTEVERSION = 11286,
  KIRI_REMOTEINVLOGIN = 11287,
  KIRI_REMOTENOTAUTH = 11288,
  KIRI_REMOTENOTADMIN = 11289,
  KIRI_REMOTEINVUSER = 11290,
  KIRI_REMOTENOUSER = 11291,
  KIRI_REMOTEDUPUSER = 11292,
  KIRI_REMOTEINVDB = 11293,
  KIRI_REMOTENODB = 11294,
  KIRI_REMOTEDUPDB = 11295,
  KIRI_REMOTEINVDBUSER = 11296,
  KIRI_REMOTENODBUSER = 11297,
  KIRI_REMOTEDUPDBUSER = 11298,
  KIRI_REMOTEINVREQUEST = 11299,
  KIRI_IMPORTERROR = 11300,
  KIRI_EXPORTERROR = 11301,
  KIRI_SQLPARSE = 11949,
  KIRI_OLDVERSION = 12035,
  KIRI_SEARCHCOLREQD = 12292,
  KIRI_TABLEEXISTS = 13060,
  KIRI_COMPRESS = 15001,
  KIRI_UNCOMPRESS = 15002,
  KIRI_CANNOTLOADLDDRV = 15878,
};

// Positions of the context texts.
enum TErrorContextItem : int {
  ecServer = 0,
  ecUser = 1,
  ecDatabase = 2,
  ecTable = 3,
  ecField = 4,
  ecIndex = 5,
  ecExtra = 6,
  ecOSError = 7,      // GetErrorContextText only
  ecSocketError = 8,  // GetErrorContextText only
};

class EKiriEngineError : public EDatabaseError {
 public:
  // Builds the exception from the calling thread's error record.
  explicit EKiriEngineError(TEngineErrorCode code);

  TEngineErrorCode ErrorCode = 0;
  std::int32_t OSError = 0;
  std::int32_t SocketError = 0;
  std::string ContextServer;
  std::string ContextUser;
  std::string ContextDatabase;
  std::string ContextTable;
  std::string ContextField;
  std::string ContextIndex;
  std::string ContextExtra;
};

// Records the error (code, the thread's last OS and socket errors, the seven
// texts, each cut to 255 bytes at a character boundary) and raises it.
[[noreturn]] void RaiseEngineError(TEngineErrorCode code, std::string_view server = {}, std::string_view user = {},
                                   std::string_view database = {}, std::string_view table = {},
                                   std::string_view field = {}, std::string_view index = {},
                                   std::string_view extra = {});
// Shorthand for the common case of a table context only.
[[noreturn]] inline void RaiseTableError(TEngineErrorCode code, std::string_view table) {
  RaiseEngineError(code, {}, {}, {}, table);
}
// Raises the code again with the context the error record holds.
[[noreturn]] void RaiseEngineErrorCode(TEngineErrorCode code);

// The code's text formatted with the current context; at most 254 bytes.
std::string GetEngineErrorMessage(TEngineErrorCode code);
// n 0-6: context text n; 7: OS error in decimal; 8: socket error in decimal; else empty.
std::string GetErrorContextText(int n);
TEngineErrorCode GetLastEngineErrorCode();
// ErrorCode of an engine error, else 11047.
TEngineErrorCode EngineErrorCodeOf(const std::exception& e);
// The code's name (KIRI_NONE for 0); empty for a code without one.
std::string GetEngineErrorName(TEngineErrorCode code);

void EnterErrorContext();
void LeaveErrorContext();
void ClearErrorContext();
void SetErrorContext(TEngineErrorCode code, std::int32_t osError, std::int32_t socketError,
                     std::string_view server, std::string_view user, std::string_view database,
                     std::string_view table, std::string_view field, std::string_view index,
                     std::string_view extra);

// Engine code for an errno value (the operating-system error table): ENOENT,
// ENOTDIR give 11010; EMFILE, ENFILE 11012; EACCES, EPERM, EROFS, EBUSY, EAGAIN,
// ETXTBSY 11013; EBADF 11014; ENOMEM 11016; ENODEV, ENXIO 11023; EXDEV 11025;
// anything else 11047.
TEngineErrorCode MapOSError(int error);
// MapOSError of the thread's last OS error (platform/os LastError).
TEngineErrorCode MapLastOSError();

}  // namespace kiri
