#pragma once
// Serialised expression trees: what crosses the wire between the engine and a
// database server (a remote cursor's filter; the trees a server sends with the
// field definitions of a cursor it opens).
//
// A serialised tree is one byte buffer. Each node is a run of items; an item is a
// 32-bit little-endian length n followed by n bytes. Offsets count from the start
// of the buffer; the root starts at 0, so a link offset of 0 means "no link".
//
// Node items (both layouts):
//    #  field            length          contents
//    1  Text             text length     the characters, no terminator
//    2  Kind             1               TExpNodeKind
//    3  OpCode           1               TExpOperator
//    4  OptimizeLevel    1
//    5  ColumnName       name length     the characters, no length byte
//    6  FieldNo          2
//    7  DataSize         4
//    8  Data             DataSize        the value in storage form
//    9  IsNull           1               0 or 1
//   10  PartialLength    4
//   11  CaseInsensitive  1               0 or 1
//   12  DataType         1
//   13  SubType          1
//   14  Scale            1
// Linked layout (servers before 3.04), 17 items:
//   15  LeftOffset 4, 16 RightOffset 4, 17 NextOffset 4
// List layout (servers from 3.04 on), 18 items:
//   15  LeftOffset 4, 16 RightOffset 4, 17 argument count 4, 18 ArgumentsOffset 4
//
// Placement: a node's items, then its Left subtree, its Right subtree, then its
// NextArgument subtree (linked) or its arguments' subtrees in order (list). The
// tree is one contiguous run; the buffer ends where the last subtree ends.
//
// The engine writes both layouts and reads the list layout. The reader takes its
// input from a peer: every item length is checked against the buffer and the
// field it fills, counts and sizes are bounded, link offsets must match the
// placement, kinds, operators and argument counts must make a usable tree
// (sub-selects never travel), the depth is capped and trailing bytes are
// refused. Malformed input raises KIRI_REMOTEINVREQUEST (11299).

#include <cstddef>
#include <cstdint>

#include "db/support/ExpToken.h"

namespace kiri {

// Write the tree into buffer (replacing its contents); return its size in bytes
// (0 and an empty buffer for a null tree). A null entry in an argument list
// cannot be represented and raises std::invalid_argument; a tree deeper than
// kMaxExpressionDepth (which no reader takes) raises std::length_error.
std::int32_t SerializeLinkedTree(TExpToken* tree, TExpBuffer& buffer);
std::int32_t SerializeListTree(TExpToken* tree, TExpBuffer& buffer);

// Reads a list-layout tree of exactly size bytes into new pool nodes and stores
// the root in tree; returns the offset after the last node (= size). A null
// buffer gives 0 and leaves tree as it was. Malformed input: 11299, nothing kept.
std::int32_t DeserializeExpressionTree(const std::uint8_t* buffer, std::size_t size, TExpToken*& tree);

// Moves the arguments of functions and predicates into the three links of the
// linked layout, in place (see ExpStream.cpp for the table). A tree in which a
// link that the conversion must fill is already in use (for example a BETWEEN
// bound that is itself an arithmetic expression) cannot be expressed in that
// layout: 10051 "filter expression cannot be sent in the linked layout" is
// raised and the tree is left unchanged.
void ConvertToLinkedTree(TExpToken* tree);

}  // namespace kiri
