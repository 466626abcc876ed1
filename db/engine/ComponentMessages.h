/*
 * Holds the message texts as compile-time string views, grouped by the component they concern.
 * Each view refers to a literal, so it stays valid for the whole run; code that needs a
 * std::string builds one from it, as ComponentSetup.cpp does. A text with a placeholder has to be
 * formatted before it is raised, or the bare marker shows in the message.
 */
#pragma once
// The texts of the dataset components' own errors (EDatabaseError), used byte
// for byte; "%s" marks where FormatMessage puts a name.

#include <string_view>

namespace kiri::kmsg {

// Sessions.
constexpr std::string_view SessionNameInvalid = "Session name %s is not valid.";
constexpr std::string_view SessionNameMissing = "Session name is missing.";
constexpr std::string_view SessionNameExists = "Session name %s already exists.";
constexpr std::string_view SessionActive = "Cannot perform this operation on an active session.";
constexpr std::string_view AutoSessionActive = "Cannot perform this operation on the active auto-session.";
constexpr std::string_view AutoSessionOnly = "The active auto-session can be the only active session.";
constexpr std::string_view AutoSessionExists = "This auto-session already exists.";
constexpr std::string_view DefaultSessionInUse =
    "Cannot deactivate the default session while another session is active.";
// Sessions() raises this when no list is registered, and DefaultSession() also when the list
// exists but has no default session.
constexpr std::string_view ComponentUnitMissing = "The component unit is not set up.";

// Databases.
constexpr std::string_view NoActiveTransaction = "Database %s has no active transaction.";
constexpr std::string_view ActiveTransaction = "Database %s already has an active transaction.";
constexpr std::string_view DatabaseClosed = "Cannot perform this operation on a closed database.";
constexpr std::string_view DatabaseOpen = "Cannot perform this operation on an open database.";
constexpr std::string_view DatabaseNameMissing = "Database name is missing.";
constexpr std::string_view DatabaseNameInvalid = "Database name %s is not valid.";
constexpr std::string_view DatabaseNameExists = "Database name %s already exists.";

// Datasets.
constexpr std::string_view NoTableHandle = "Error creating table handle.";
constexpr std::string_view FieldReadOnly = "Field %s cannot be modified.";
constexpr std::string_view NotEditing = "Table is not in edit or insert mode.";
constexpr std::string_view NotIndexField = "Field %s is not in the current index.";
constexpr std::string_view FieldIndexRange = "Field index out of range.";
constexpr std::string_view NoIndexField = "Cannot access index field %s.";

// Tables.
constexpr std::string_view NoTableName = "Missing table name.";
constexpr std::string_view CircularLink = "Circular data links are not allowed.";
// Unlike the other texts, this one ends without a full stop; adding one would change the reported
// bytes.
constexpr std::string_view InMemoryNoFields =
    "You must define at least one field before you can open an in-memory table at design-time";
// The placeholder here and in the next text takes a limit rather than a name, so the number must
// arrive as text: a limit of 10 gives "at most 10 fields."
constexpr std::string_view TooManyFieldDefs = "Too many field definitions: a table has at most %s fields.";
constexpr std::string_view TooManyIndexDefs = "Too many index definitions: a table has at most %s indexes.";

}  // namespace kiri::kmsg
