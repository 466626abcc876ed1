#pragma once
// The bits of SQL text that every statement of the application builds the same
// way: values that come from records or from the user reach the text only as
// literals made here, and the settings row of the client table is told apart
// from the clients by one predicate.

#include <cstdint>
#include <string>
#include <string_view>

namespace kiri {

// A text literal: the value between single quotes, each quote inside doubled.
// The engine reads it back as exactly the value, whatever it holds.
std::string SqlStr(std::string_view value);
// A number as it stands in SQL text.
std::string SqlInt(std::int64_t value);

// The rows of userTable that are clients, and the one settings row.
inline constexpr std::string_view kClientRowPredicate = "PASSWORDCHK=false";
inline constexpr std::string_view kSettingsRowPredicate = "PASSWORDCHK=true";

}  // namespace kiri
