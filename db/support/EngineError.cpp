// Engine errors: the table of codes with their names and texts, the per-thread
// error record and the raising of EKiriEngineError.

#include "db/support/EngineError.h"

#include <array>
#include <cerrno>
#include <cstddef>

#include "platform/os/Os.h"
#include "platform/text/Cp932.h"

namespace kiri {
namespace {

// Applied to each context text as it is stored, so a long name is already shortened in the record
// and in the exception's fields, not only in the message.
constexpr std::size_t kContextTextMax = 255;
// Applies to the filled-in text alone. BuildExceptionMessage adds the prefix and the code after
// the cut, so the full exception message can be longer.
constexpr std::size_t kMessageTextMax = 254;
// The size of the texts array, which the seven name items index directly. Their values must
// therefore stay within 0 to 6, and ecOSError and ecSocketError outside that range, or
// GetErrorContextText would take the numbers for texts.
constexpr int kContextTexts = 7;
// Given both for codes that are not in the table and for entries without a text, such as 0 and
// 11284.
constexpr char kUnknownErrorText[] = "An unknown error occurred";
constexpr char kMessagePrefix[] = "Kiri Engine Error # ";

// One code: its name, its text (nullptr: the unknown-error text) and the
// context items that fill the text's %s placeholders, in order. ecOSError
// stands for the OS error number in decimal.
struct EngineErrorEntry {
  TEngineErrorCode code;
  const char* name;
  // Has to be tested for nullptr before FormatEngineErrorText is called, which makes a string_view
  // of it.
  const char* text;
  // List one item for each %s. Slots left out are value-initialized, and the formatter cannot tell
  // them from real items, so a surplus placeholder would be filled with whichever item has the
  // value 0.
  std::array<TErrorContextItem, 3> fill;
};

// Sorted by code (checked below) so that lookups can bisect.
// clang-format off
constexpr EngineErrorEntry kEngineErrors[] = {
    {0, "KIRI_NONE", nullptr, {}},
    {8705, "KIRI_BOF", "Beginning of table '%s' unexpectedly encountered", {ecTable}},
    {8706, "KIRI_EOF", "End of table '%s' unexpectedly encountered", {ecTable}},
    {8708, "KIRI_KEYORRECDELETED", "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", {ecTable}},
    {8709, "KIRI_NOCURRREC", "No current record in the table '%s'", {ecTable}},
    {8710, "KIRI_RECNOTFOUND", "Record not found in the table '%s'", {ecTable}},
    {8711, "KIRI_ENDOFBLOB", "End of blob data in the table '%s' reached prematurely", {ecTable}},
    {8961, "KIRI_HEADERCORRUPT", "Header information corrupt in the table '%s'", {ecTable}},
    {8962, "KIRI_FILECORRUPT", "Data record buffers corrupt in the table '%s'", {ecTable}},
    {8963, "KIRI_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", {ecTable}},
    {8965, "KIRI_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", {ecTable}},
    {9217, "KIRI_READERR", "Error reading from the table '%s'", {ecTable}},
    {9218, "KIRI_WRITEERR", "Error writing to the table '%s'", {ecTable}},
    {9220, "KIRI_FILEDELETEFAIL", "Cannot delete the table '%s'", {ecTable}},
    {9221, "KIRI_FILENOACCESS", "Error accessing header information for the table '%s'", {ecTable}},
    {9477, "KIRI_RECTOOBIG", "Maximum record size exceeded in the table '%s'", {ecTable}},
    {9479, "KIRI_TABLEFULL", "The table '%s' is full and cannot contain any more data", {ecTable}},
    {9482, "KIRI_INTERNALLIMIT", "Too many filters defined for the table '%s'", {ecTable}},
    {9487, "KIRI_INDEXLIMIT", "Maximum or minimum limits on number of indexes or fields in an index exceeded in the table '%s'", {ecTable}},
    {9492, "KIRI_FLDLIMIT", "Maximum or minimum limits on number of fields, auto-increment field value, or field size exceeded in the table '%s'", {ecTable}},
    {9494, "KIRI_OPENBLOBLIMIT", "Too many blobs opened in the table '%s'", {ecTable}},
    {9498, "KIRI_BLOBLIMIT", "Too many blob fields or invalid blob block size specified for the table '%s'", {ecTable}},
    {9729, "KIRI_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", {ecIndex, ecTable}},
    {9730, "KIRI_MINVALERR", "The value for the field '%s' in the table '%s' is below the minimum allowable value", {ecField, ecTable}},
    {9731, "KIRI_MAXVALERR", "The value for the field '%s' in the table '%s' is above the maximum allowable value", {ecField, ecTable}},
    {9732, "KIRI_REQDERR", "A value must be provided for the field '%s' in the table '%s'", {ecField, ecTable}},
    {9985, "KIRI_OUTOFRANGE", "Invalid field number or name '%s' specified for the table '%s'", {ecField, ecTable}},
    {9993, "KIRI_PRIMARYKEYREDEFINE", "A primary index is already defined for the table '%s' and cannot be added again", {ecTable}},
    {9998, "KIRI_INVALIDBLOBOFFSET", "Invalid blob offset into the table '%s' specified", {ecTable}},
    {10000, "KIRI_INVALIDFLDTYPE", "Invalid field definition specified for the field '%s' in the table '%s'", {ecField, ecTable}},
    {10006, "KIRI_INVALIDVCHKSTRUCT", "Invalid default, min or max validity check, or expression specified for the field '%s' in the table '%s'", {ecField, ecTable}},
    {10010, "KIRI_INDEXNAMEREQUIRED", "The secondary index name is missing or not specified for the table '%s'", {ecTable}},
    {10015, "KIRI_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", {ecTable}},
    {10022, "KIRI_INVALIDINDEXNAME", "Invalid secondary index name '%s' specified for the table '%s'", {ecIndex, ecTable}},
    {10023, "KIRI_INVALIDIDXDESC", "Invalid field number '%s' specified in the index '%s' for the table '%s'", {ecField, ecIndex, ecTable}},
    {10026, "KIRI_INVALIDKEY", "Invalid key size specified in the index '%s' for the table '%s'", {ecIndex, ecTable}},
    {10027, "KIRI_INDEXEXISTS", "The secondary index '%s' already exists for the table '%s'", {ecIndex, ecTable}},
    {10029, "KIRI_INVALIDBLOBLEN", "Invalid blob length in the table '%s'", {ecTable}},
    {10030, "KIRI_INVALIDBLOBHANDLE", "Invalid blob handle for the table '%s' specified", {ecTable}},
    {10031, "KIRI_TABLEOPEN", "The table '%s' is already in use", {ecTable}},
    {10038, "KIRI_INVALIDFIELDNAME", "Invalid or duplicate field name '%s' specified for the table '%s'", {ecField, ecTable}},
    {10050, "KIRI_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", {ecTable}},
    {10051, "KIRI_INVALIDFILTER", "Filter error for the table '%s' - %s", {ecTable, ecExtra}},
    {10055, "KIRI_INVALIDINDEXDELETE", "The primary index cannot be removed from the table '%s'", {ecTable}},
    {10241, "KIRI_LOCKED", "The table '%s' is already locked by another user", {ecTable}},
    {10242, "KIRI_UNLOCKFAILED", "Cannot unlock table or record in the table '%s'", {ecTable}},
    {10249, "KIRI_LOCKTIMEOUT", "General lock failure with the table '%s'", {ecTable}},
    {10253, "KIRI_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", {ecTable}},
    {10258, "KIRI_RECLOCKFAILED", "Record in the table '%s' is in use by another user", {ecTable}},
    {10498, "KIRI_NOTSUFFTABLERIGHTS", "Insufficient rights to the table '%s', a password is required", {ecTable}},
    {10753, "KIRI_NOTABLOB", "Invalid blob field '%s' specified for the table '%s'", {ecField, ecTable}},
    {10758, "KIRI_NOTINITIALIZED", "The database engine is not initialized", {}},
    {11010, "KIRI_OSENOENT", "Table '%s' does not exist", {ecTable}},
    {11012, "KIRI_OSEMFILE", "Too many operating system files open while attempting to open the table '%s'", {ecTable}},
    {11013, "KIRI_OSEACCES", "Access denied to table '%s'", {ecTable}},
    {11014, "KIRI_OSEBADF", "Invalid operating system file handle for the table '%s'", {ecTable}},
    {11016, "KIRI_OSENOMEM", "There is insufficient operating system memory available for the current operation", {}},
    {11017, "KIRI_OSEINVMEM", "Invalid length for the in-memory table '%s'", {ecTable}},
    {11023, "KIRI_OSENODEV", "Access denied to logical operating system device for the table '%s'", {ecTable}},
    {11025, "KIRI_OSENOTSAM", "The table '%s' has been moved", {ecTable}},
    {11047, "KIRI_OSUNKNOWN", "An unknown operating system error %s occurred with the table '%s'", {ecOSError, ecTable}},
    {11276, "KIRI_REMOTECOMMLOST", "The connection to the database server at '%s' has been lost", {ecServer}},
    {11279, "KIRI_REMOTEUNKNOWN", "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log", {ecExtra, ecServer}},
    {11280, "KIRI_REMOTECONNECT", "A connection to the database server at '%s' cannot be established", {ecServer}},
    {11281, "KIRI_REMOTENOLOGIN", "A connection to the database server at '%s' cannot be established, the server is not accepting new logins", {ecServer}},
    {11282, "KIRI_REMOTEMAXCONNECT", "A connection to the database server at '%s' cannot be established, the maximum number of connections has been reached", {ecServer}},
    {11283, "KIRI_REMOTEADDRESSBLOCK", "A connection to the database server at '%s' cannot be established, the client address is blocked", {ecServer}},
    {11284, "KIRI_REMOTECALLBACK", nullptr, {}},
    {11285, "KIRI_REMOTECALLBACKERR", "A server callback error occurred for the database server at '%s'", {ecServer}},
    {11286, "KIRI_REMOTEVERSION", "A call to the database server at '%s' failed, the client engine version does not match the server", {ecServer}},
    {11287, "KIRI_REMOTEINVLOGIN", "A connection to the database server at '%s' cannot be established, the login information provided is invalid", {ecServer}},
    {11288, "KIRI_REMOTENOTAUTH", "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'", {ecUser, ecDatabase, ecServer}},
    {11289, "KIRI_REMOTENOTADMIN", "The user '%s' is not authorized to perform administration functions on the database server at '%s'", {ecUser, ecServer}},
    {11290, "KIRI_REMOTEINVUSER", "The user name is either invalid or blank", {}},
    {11291, "KIRI_REMOTENOUSER", "The user '%s' does not exist on the database server at '%s'", {ecUser, ecServer}},
    {11292, "KIRI_REMOTEDUPUSER", "The user '%s' already exists on the database server at '%s'", {ecUser, ecServer}},
    {11293, "KIRI_REMOTEINVDB", "The database name or directory is either invalid or blank", {}},
    {11294, "KIRI_REMOTENODB", "The database '%s' does not exist on the database server at '%s'", {ecDatabase, ecServer}},
    {11295, "KIRI_REMOTEDUPDB", "The database '%s' already exists on the database server at '%s'", {ecDatabase, ecServer}},
    {11296, "KIRI_REMOTEINVDBUSER", "The database user name is either invalid or blank", {}},
    {11297, "KIRI_REMOTENODBUSER", "The database user '%s' does not exist for the database '%s' on the database server at '%s'", {ecUser, ecDatabase, ecServer}},
    {11298, "KIRI_REMOTEDUPDBUSER", "The database user '%s' already exists for the database '%s' on the database server at '%s'", {ecUser, ecDatabase, ecServer}},
    {11299, "KIRI_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at '%s'", {ecServer}},
    {11300, "KIRI_IMPORTERROR", "An error occurred during the import into the table '%s' - %s", {ecTable, ecExtra}},
    {11301, "KIRI_EXPORTERROR", "An error occurred during the export from the table '%s' - %s", {ecTable, ecExtra}},
    {11949, "KIRI_SQLPARSE", "SQL error - %s", {ecExtra}},
    {12035, "KIRI_OLDVERSION", "The table '%s' is not the correct version", {ecTable}},
    {12292, "KIRI_SEARCHCOLREQD", "Invalid field '%s' specified for the index '%s' in the table '%s'", {ecField, ecIndex, ecTable}},
    {13060, "KIRI_TABLEEXISTS", "The table '%s' already exists", {ecTable}},
    {15001, "KIRI_COMPRESS", "Error compressing data", {}},
    {15002, "KIRI_UNCOMPRESS", "Error uncompressing data", {}},
    {15878, "KIRI_CANNOTLOADLDDRV", "The language driver for the table '%s' is not available or installed", {ecTable}},
};
// clang-format on

constexpr bool SortedByCode() {
  // Comparing neighbours with >= rejects equal codes as well as misplaced ones, so a code can have
  // only one entry.
  for (std::size_t i = 1; i < std::size(kEngineErrors); ++i)
    if (kEngineErrors[i - 1].code >= kEngineErrors[i].code) return false;
  return true;
}
// Checked at compile time: an entry added in the wrong place stops the build instead of making
// some lookups miss.
static_assert(SortedByCode(), "engine error table must be sorted by code");
// Adding or removing an entry means changing this number too, so an accidental loss of a line does
// not go unnoticed.
static_assert(std::size(kEngineErrors) == 92);

// Bisects for the first entry whose code is not below the wanted one, then checks that it is an
// exact match. The result points into the constant table, so it stays valid and nobody frees it.
const EngineErrorEntry* FindEngineError(TEngineErrorCode code) {
  std::size_t lo = 0, hi = std::size(kEngineErrors);
  while (lo < hi) {
    // The wanted position always stays within lo to hi. For 8707, which has no entry, lo ends on
    // 8708 and the final comparison gives nullptr.
    std::size_t mid = (lo + hi) / 2;
    if (kEngineErrors[mid].code < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  // For a code above the last entry lo equals the table size, so the bounds test must come before
  // the entry is read.
  return lo < std::size(kEngineErrors) && kEngineErrors[lo].code == code ? &kEngineErrors[lo] : nullptr;
}

// The last error raised on this thread. Each thread has its own record, so an
// exception is always a consistent snapshot of one error without a shared lock.
struct ErrorContext {
  // Written by SetErrorContext and kept after the exception has been caught, until the next set or
  // clear.
  TEngineErrorCode code = 0;
  std::int32_t osError = 0;
  std::int32_t socketError = 0;
  // Indexed by the name items of TErrorContextItem, ecServer to ecExtra; owned copies, so the
  // caller's buffers may go away.
  std::string texts[kContextTexts];
};

// An exception built on one thread sees only the names recorded on that same thread; context set
// by another thread does not reach its message.
thread_local ErrorContext tErrorContext;
// Nesting of EnterErrorContext on this thread; the record is private to the
// thread, so entering only has to pair up with leaving.
thread_local int tErrorContextDepth = 0;

// Leaves the error context on every way out of a scope.
class ErrorContextScope {
 public:
  // In a throw statement the exception object is built before the stack unwinds, so its
  // constructor still runs inside the scope and the depth drops afterwards.
  ErrorContextScope() { EnterErrorContext(); }
  ~ErrorContextScope() { LeaveErrorContext(); }
  // A copy would leave the context a second time for a single entry.
  ErrorContextScope(const ErrorContextScope&) = delete;
  ErrorContextScope& operator=(const ErrorContextScope&) = delete;
};

// Returns an owned string, because the view may refer to a temporary of the caller. The cut is
// made at a character boundary so that a multi-byte character is not split.
std::string CutContextText(std::string_view text) { return std::string(CutAtCharBoundary(text, kContextTextMax)); }

// Fills the %s placeholders of text in order; the filled-in texts are copied
// as they are, so a '%' inside them is never read as a placeholder.
std::string FormatEngineErrorText(const EngineErrorEntry& entry) {
  std::string result;
  // The entry must have a text; GetEngineErrorMessage tests for that before it calls here.
  std::string_view text = entry.text;
  // The number of fill items used so far, which ties the n-th placeholder to the n-th item.
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The test of i + 1 keeps a '%' at the very end from reading past the text. Once all fill
    // slots are used, a further %s is copied literally, as is a '%' followed by anything else.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's' && next < entry.fill.size()) {
      // For code 9729 with index ByName and table orders, the first %s takes ecIndex and the
      // second ecTable, giving "Duplicate key found in the index 'ByName' of the table 'orders'".
      result += GetErrorContextText(entry.fill[next++]);
      // Steps over the 's'; the loop itself steps over the '%'.
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

std::string BuildExceptionMessage(TEngineErrorCode code) {
  // With the table orders in the context, 8710 gives "Kiri Engine Error # 8710 Record not found in
  // the table 'orders'". The names come from the thread's record, so it has to be filled before
  // this runs.
  return kMessagePrefix + std::to_string(code) + " " + GetEngineErrorMessage(code);
}

}  // namespace

// Takes a full copy of this thread's error record, so later errors on the thread do not change an
// exception that is still being handled. The base class message is built first, from the same
// record, which keeps message and fields in agreement.
EKiriEngineError::EKiriEngineError(TEngineErrorCode code) : EDatabaseError(BuildExceptionMessage(code)) {
  const ErrorContext& context = tErrorContext;
  // Taken from the argument, not from the record's code; the two can differ when the exception
  // comes from RaiseEngineErrorCode.
  ErrorCode = code;
  ContextServer = context.texts[ecServer];
  ContextUser = context.texts[ecUser];
  ContextDatabase = context.texts[ecDatabase];
  ContextTable = context.texts[ecTable];
  ContextField = context.texts[ecField];
  ContextIndex = context.texts[ecIndex];
  ContextExtra = context.texts[ecExtra];
  OSError = context.osError;
  SocketError = context.socketError;
}

// Fills the thread's record and then throws an exception built from it; it does not return. Names
// that do not apply are passed as empty views and appear as '' wherever the text has a placeholder
// for them.
void RaiseEngineError(TEngineErrorCode code, std::string_view server, std::string_view user, std::string_view database,
                      std::string_view table, std::string_view field, std::string_view index, std::string_view extra) {
  // Read the error numbers first: nothing done here may disturb them.
  const std::int32_t socketError = os::LastSocketError();
  const std::int32_t osError = os::LastError();
  ErrorContextScope scope;
  // Empties the record's strings before SetErrorContext reads the arguments, so none of the views
  // may point into this thread's record. GetErrorContextText returns copies, which can be passed.
  ClearErrorContext();
  SetErrorContext(code, osError, socketError, server, user, database, table, field, index, extra);
  // The constructor reads the record just written, so the throw must come after SetErrorContext.
  throw EKiriEngineError(code);
}

// Throws with the context the thread already holds and leaves the record unchanged: the message
// uses the names set earlier, and GetLastEngineErrorCode does not report this code. Call
// SetErrorContext first when the text needs particular names.
void RaiseEngineErrorCode(TEngineErrorCode code) {
  ErrorContextScope scope;
  throw EKiriEngineError(code);
}

// The text depends on the calling thread's current context, so the same code can give different
// messages at different times.
std::string GetEngineErrorMessage(TEngineErrorCode code) {
  const EngineErrorEntry* entry = FindEngineError(code);
  if (entry == nullptr || entry->text == nullptr) return kUnknownErrorText;
  std::string text = FormatEngineErrorText(*entry);
  // Cut after filling, since one context text alone may already be as long as the whole message is
  // allowed to be.
  return std::string(CutAtCharBoundary(text, kMessageTextMax));
}

// Serves the name items and the two error numbers alike, which lets a fill list mix them:
// KIRI_OSUNKNOWN puts ecOSError in its first placeholder and the table in its second.
std::string GetErrorContextText(int n) {
  const ErrorContext& context = tErrorContext;
  // The range test guards the array against any int. The result is a copy and outlives the next
  // ClearErrorContext.
  if (n >= 0 && n < kContextTexts) return context.texts[n];
  if (n == ecOSError) return std::to_string(context.osError);
  if (n == ecSocketError) return std::to_string(context.socketError);
  // An item that is none of these gives an empty text, not an error.
  return {};
}

// 0 when nothing has been recorded on this thread yet or the record was cleared.
TEngineErrorCode GetLastEngineErrorCode() { return tErrorContext.code; }

TEngineErrorCode EngineErrorCodeOf(const std::exception& e) {
  // The pointer form of dynamic_cast gives null for other exception types instead of throwing.
  if (const auto* engineError = dynamic_cast<const EKiriEngineError*>(&e)) return engineError->ErrorCode;
  // Every exception that is not an engine error ends up here, including ones unrelated to the
  // operating system such as std::bad_alloc.
  return KIRI_OSUNKNOWN;
}

std::string GetEngineErrorName(TEngineErrorCode code) {
  const EngineErrorEntry* entry = FindEngineError(code);
  // A code without an entry gives an empty name, while 0 has an entry and gives KIRI_NONE.
  return entry ? entry->name : std::string();
}

void EnterErrorContext() { ++tErrorContextDepth; }

void LeaveErrorContext() {
  // A leave without a matching enter is ignored, so the depth cannot become negative and upset
  // later pairs.
  if (tErrorContextDepth > 0) --tErrorContextDepth;
}

// Resets the code, both numbers and all texts, but not the nesting depth, so it can be called
// between enter and leave, as RaiseEngineError does.
void ClearErrorContext() {
  ErrorContext& context = tErrorContext;
  context.code = 0;
  context.osError = 0;
  context.socketError = 0;
  for (std::string& text : context.texts) text.clear();
}

// Overwrites every member of the record, so nothing of an earlier error remains even without a
// clear before it. The texts are shortened to kContextTextMax here, which is why the exception's
// fields need no cut of their own.
void SetErrorContext(TEngineErrorCode code, std::int32_t osError, std::int32_t socketError, std::string_view server,
                     std::string_view user, std::string_view database, std::string_view table, std::string_view field,
                     std::string_view index, std::string_view extra) {
  ErrorContext& context = tErrorContext;
  context.code = code;
  context.osError = osError;
  context.socketError = socketError;
  context.texts[ecServer] = CutContextText(server);
  context.texts[ecUser] = CutContextText(user);
  context.texts[ecDatabase] = CutContextText(database);
  context.texts[ecTable] = CutContextText(table);
  context.texts[ecField] = CutContextText(field);
  context.texts[ecIndex] = CutContextText(index);
  context.texts[ecExtra] = CutContextText(extra);
}

// Turns an errno value into the engine code with the nearest meaning. Several values share a code,
// so the original number is worth keeping, as the record does in osError.
TEngineErrorCode MapOSError(int error) {
  switch (error) {
    case ENOENT:
    // ENOTDIR means that a part of the path is not a directory, so no table can exist there
    // either.
    case ENOTDIR:
      return KIRI_OSENOENT;
    case EMFILE:
    // ENFILE is the system-wide limit on open files and EMFILE that of the process; both are
    // reported alike.
    case ENFILE:
      return KIRI_OSEMFILE;
    case EACCES:
    case EPERM:
    case EROFS:
    // Busy and try-again results are reported as denied access together with missing permissions,
    // so a caller cannot tell from the code alone whether a retry could help.
    case EBUSY:
    case EAGAIN:
    case ETXTBSY:
      return KIRI_OSEACCES;
    case EBADF:
      return KIRI_OSEBADF;
    case ENOMEM:
      return KIRI_OSENOMEM;
    case ENODEV:
    case ENXIO:
      return KIRI_OSENODEV;
    // EXDEV is what a rename across file systems gives.
    case EXDEV:
      return KIRI_OSENOTSAM;
    // Also taken for 0: this function has no result for success, so call it only after a failure.
    default:
      return KIRI_OSUNKNOWN;
  }
}

// Reads the error number at the moment of the call, so it has to come straight after the failing
// operation, before another system call can replace the number.
TEngineErrorCode MapLastOSError() { return MapOSError(os::LastError()); }

}  // namespace kiri
