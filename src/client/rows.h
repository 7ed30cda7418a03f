#pragma once

// Listings read row by row.
//
// A listing reply is a few paging fields and one repeated field of rows. Decoded whole, every
// row becomes a tree of records and strings of its own, several times the size of its encoding,
// and a long page is held twice before a line is printed. A listing instead walks the reply as
// it arrived and decodes one row at a time into the same message, which keeps the records and
// string buffers of the previous row: memory stays at the reply's own size plus what the
// listing keeps of each row.

#include <grpcpp/support/byte_buffer.h>

#include <functional>
#include <string_view>
#include <utility>

#include "client/interceptor.h"
#include "utils/error.h"

namespace client {

// Decodes `reply` (released on return) as a message whose repeated message field number
// `rowsField` holds the rows: each row in turn is decoded into `row` and `onRow` is called; every
// other field is decoded into `head`. A reply that does not decode fails as decodeReply fails,
// possibly after some rows were passed on: callers print only once the whole reply decoded.
util::Error decodeRows(grpc::ByteBuffer& reply, int rowsField, google::protobuf::MessageLite* head,
                       google::protobuf::MessageLite* row, const std::function<void()>& onRow);

// Calls a listing method through the interceptor and passes each row of the reply to `visit` as
// a `Row` (valid only during the call of `visit`); the other fields land in `head`.
template <class Row, class Req, class Resp, class Visit>
util::Error callRows(CallContext& ctx, std::string_view name, UnaryMethod<Req, Resp>,
                     const Req& req, int rowsField, Resp* head, Visit&& visit) {
  grpc::ByteBuffer reply;
  if (auto err = callRaw(ctx, name, req, &reply)) return err;
  Row row;
  return decodeRows(reply, rowsField, head, &row, [&] { visit(std::as_const(row)); });
}

// callRows for a caller that must know the whole reply decodes before it sees a row: a first
// pass checks the reply and fills `head`, then `begin` is called, then a second pass over the
// same bytes (shared, not copied) passes each row to `visit`. Nothing is called when the reply
// does not decode.
template <class Row, class Req, class Resp, class Begin, class Visit>
util::Error callRowsChecked(CallContext& ctx, std::string_view name, UnaryMethod<Req, Resp>,
                            const Req& req, int rowsField, Resp* head, Begin&& begin,
                            Visit&& visit) {
  grpc::ByteBuffer reply;
  if (auto err = callRaw(ctx, name, req, &reply)) return err;
  grpc::ByteBuffer checked(reply);  // shares the reply's bytes
  Row row;
  if (auto err = decodeRows(checked, rowsField, head, &row, [] {})) return err;
  begin();
  Resp again;
  return decodeRows(reply, rowsField, &again, &row, [&] { visit(std::as_const(row)); });
}

}  // namespace client
