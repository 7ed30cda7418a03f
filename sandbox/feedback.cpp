// Feedback tickets: listing, one ticket with its replies, replying and closing.

#include "service.h"

namespace sandbox {

namespace {

using grpc::Status;

// Closing is final as far as these methods go: a ticket with this status takes neither a reply nor
// a second close, and nothing here sets it back.
constexpr int kClosed = 1;
constexpr int kReplied = 3;

}  // namespace

Status Sandbox::GetFeedbackById(grpc::ServerContext* ctx, const pb::Feedback::Id* req,
                                pb::Feedback* out) {
  return serve(ctx, "GetFeedbackById", Need::kAdmin, [&](Call& c) {
    const pb::Feedback* f = c.store.feedbackTicket(req->id());
    if (f == nullptr) return notFound("feedback", "id", req->id());
    *out = *f;
    return Status::OK;
  });
}

// A ticket must pass every filter that is set, and an empty filter lets all tickets through. The
// rows are short summaries without replies; GetFeedbackById returns the whole ticket.
Status Sandbox::ListFeedbacks(grpc::ServerContext* ctx, const pb::Feedback::ListReq* req,
                              pb::Feedback::List* out) {
  return serve(ctx, "ListFeedbacks", Need::kAdmin, [&](Call& c) {
    // Holds pointers into the store, so they must not be used beyond this callback or after a
    // change to the feedback container.
    std::vector<const pb::Feedback*> found;
    // Runs backwards, so the tickets stored last come first.
    for (auto it = c.store.feedback.rbegin(); it != c.store.feedback.rend(); ++it) {
      const pb::Feedback& f = *it;
      if (!req->account_id().empty() && f.account_id() != req->account_id()) continue;
      if (!matchesKeyword(req->keyword(), {f.content(), f.display_name()})) continue;
      // Several types in one request are alternatives: a ticket passes if its type equals any of
      // them. The status filter works the same way.
      if (!req->type().empty() &&
          std::find(req->type().begin(), req->type().end(), f.type()) == req->type().end())
        continue;
      if (!req->status().empty() &&
          std::find(req->status().begin(), req->status().end(), f.status()) == req->status().end())
        continue;
      // Times are RFC 3339 in UTC, so text order is time order.
      if (!req->start_time().empty() && f.created_at() < req->start_time()) continue;
      // Both ends of the period are inclusive, as only times strictly before the start or after
      // the end are dropped.
      if (!req->end_time().empty() && f.created_at() > req->end_time()) continue;
      found.push_back(&f);
    }
    const PageWindow w = pageWindow(found.size(), req->page(), req->page_size());
    // Counts all matches, not just the rows of this page, so a client can work out how many pages
    // there are.
    out->set_total(static_cast<int32_t>(found.size()));
    out->set_page(static_cast<int32_t>(w.page));
    out->set_page_size(static_cast<int32_t>(w.pageSize));
    for (size_t i = w.begin; i < w.end; ++i) {
      auto* s = out->add_data();
      s->set_id(found[i]->id());
      s->set_created_at(found[i]->created_at());
      s->set_type(found[i]->type());
      s->set_content(found[i]->content());
      s->set_status(found[i]->status());
    }
    return Status::OK;
  });
}

Status Sandbox::ReplyFeedback(grpc::ServerContext* ctx, const pb::Feedback::ReplyReq* req,
                              pb::Empty*) {
  return serve(ctx, "ReplyFeedback", Need::kAdmin, [&](Call& c) {
    pb::Feedback* f = c.store.feedbackTicket(req->feedback_id());
    if (f == nullptr) return notFound("feedback", "id", req->feedback_id());
    // Checked before the content, so an empty reply to a closed ticket reports the closed state.
    if (f->status() == kClosed)
      return fail(grpc::StatusCode::FAILED_PRECONDITION, "manager.feedback.closed",
                  "the ticket is closed", {{"id", req->feedback_id()}});
    if (req->content().empty()) return invalid("content", "a reply needs some text");
    // The reply is put together on the side and attached only once every file id has been found.
    // An unknown file thus leaves the ticket's replies and status as they were.
    pb::Feedback reply;
    reply.set_id(c.store.newId("fb"));
    reply.set_created_at(rfc3339(c.now));
    // The author comes from the session's account, not from the request.
    reply.set_account_id(c.caller->info.account_id());
    reply.set_display_name(c.caller->info.display_name());
    reply.set_content(req->content());
    reply.set_from_admin(true);
    for (const std::string& id : req->files()) {
      const StoredFile* file = c.store.file(id);
      if (file == nullptr) return notFound("file", "id", id);
      auto* s = reply.add_files();
      s->set_id(id);
      // The name is copied into the reply, so showing the ticket needs no further file lookup.
      s->set_name(file->name);
      s->set_exists(true);
    }
    *f->add_replies() = reply;
    // Set on every reply, whatever open status the ticket had before.
    f->set_status(kReplied);
    c.note = "replied to feedback " + req->feedback_id();
    return Status::OK;
  });
}

Status Sandbox::CloseFeedback(grpc::ServerContext* ctx, const pb::Feedback::Id* req, pb::Empty*) {
  return serve(ctx, "CloseFeedback", Need::kAdmin, [&](Call& c) {
    pb::Feedback* f = c.store.feedbackTicket(req->id());
    if (f == nullptr) return notFound("feedback", "id", req->id());
    // A repeated close is an error rather than a silent success, so the note below is set only
    // when the status really changes.
    if (f->status() == kClosed)
      return fail(grpc::StatusCode::FAILED_PRECONDITION, "manager.feedback.closed",
                  "the ticket is closed already", {{"id", req->id()}});
    f->set_status(kClosed);
    c.note = "closed feedback " + req->id();
    return Status::OK;
  });
}

}  // namespace sandbox
