// Stored files: upload in one message, information, and downloads streamed as a metadata frame
// followed by chunks of 1 MiB.

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "service.h"

namespace sandbox {

namespace {

using grpc::Status;

// 1048576 bytes. A file of 2.5 MiB goes out as two full chunks and one of half the size.
constexpr size_t kChunk = 1 << 20;

std::string md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Hashes the whole buffer in one call and sets len to the digest's length, 16 bytes for MD5,
  // which gives 32 hex digits.
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // The high half of the byte comes first, so 0x3f becomes "3f".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

// Returns the part after the last dot in lower case and without the dot: "a.tar.GZ" gives "gz".
// Names without a dot, with only a leading one such as ".profile", or ending in one give an empty
// string.
std::string extensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = name.substr(dot + 1);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for non-ASCII bytes.
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext;
}

}  // namespace

// All checks come before the first change to the store, so a refused upload leaves no file behind.
Status Sandbox::UploadFile(grpc::ServerContext* ctx, const pb::File::UploadReq* req,
                           pb::File::Id* out) {
  return serve(ctx, "UploadFile", Need::kSession, [&](Call& c) {
    const std::string& name = req->file_name();
    // GetFileInfo joins the name into a path, so it has to be a single path component.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
      return invalid("file_name", "a file name without directories is needed");
    if (req->content().size() > static_cast<size_t>(c.store.config.max_file_size()))
      return fail(grpc::StatusCode::RESOURCE_EXHAUSTED, "manager.file.too_large",
                  "the file is larger than the manager accepts",
                  {{"max_file_size", std::to_string(c.store.config.max_file_size())}});
    const auto& allowed = c.store.config.supported_file_extensions();
    // An empty list accepts every kind. Otherwise entries must be lower case and have no dot to
    // match what extensionOf returns.
    if (!allowed.empty() &&
        std::find(allowed.begin(), allowed.end(), extensionOf(name)) == allowed.end())
      return invalid("file_name", "files of this kind are not accepted");
    // Filling the room exactly is allowed: with a limit of 100 bytes and 60 stored, 40 more fit
    // and 41 do not.
    if (c.store.fileBytes() + req->content().size() > options_.maxFileBytes)
      return fail(grpc::StatusCode::RESOURCE_EXHAUSTED, "manager.file.storage_full",
                  "the stored files would take more room than the manager has",
                  {{"max_file_bytes", std::to_string(options_.maxFileBytes)}});
    StoredFile f{c.store.newId("file"), name, std::make_shared<const std::string>(req->content()),
                 md5Hex(req->content())};
    out->set_id(f.id);
    c.note = "uploaded file " + name + " (" + std::to_string(f.content->size()) + " bytes)";
    c.fields["file_id"] = f.id;
    // Must stay last, since the move empties f and the lines above still read its id and content.
    c.store.files.push_back(std::move(f));
    return Status::OK;
  });
}

Status Sandbox::GetFileInfo(grpc::ServerContext* ctx, const pb::File::Id* req,
                            pb::File::DownloadRes* out) {
  return serve(ctx, "GetFileInfo", Need::kSession, [&](Call& c) {
    const StoredFile* f = c.store.file(req->id());
    if (f == nullptr) return notFound("file", "id", req->id());
    out->set_file_name(f->name);
    // The id serves as a directory, which keeps files of the same name apart.
    out->set_file_path("/var/lib/zorv-manager/files/" + f->id + "/" + f->name);
    return Status::OK;
  });
}

Status Sandbox::DownloadFile(grpc::ServerContext* ctx, const pb::File::DownloadReq* req,
                             grpc::ServerWriter<pb::File>* writer) {
  // Under the store's lock the download takes a reference to the file's contents, which never
  // change, and streams them after the lock is released, so that a slow reader holds up no other
  // call. There are no thumbnails: `compressed` gets the original.
  std::string name, md5;
  // This shared reference keeps the contents alive while streaming, even if the store drops the
  // file in the meantime.
  std::shared_ptr<const std::string> content;
  Status st = serve(
      ctx, "DownloadFile", Need::kSession,
      [&](Call& c) {
        const StoredFile* f = c.store.file(req->file_id());
        if (f == nullptr) return notFound("file", "id", req->file_id());
        name = f->name;
        md5 = f->md5;
        content = f->content;
        return Status::OK;
      },
      req->access_token());
  // On failure nothing has been written, so the client gets the status without a metadata frame.
  if (!st.ok()) return st;
  pb::File meta;
  meta.mutable_metadata()->set_file_name(name);
  meta.mutable_metadata()->set_md5(md5);
  // Write returns false once the stream is broken, so further frames would be pointless.
  if (!writer->Write(meta)) return Status(grpc::StatusCode::CANCELLED, "the client went away");
  pb::File chunk;
  // An empty file skips this loop, and its download consists of the metadata frame alone.
  for (size_t at = 0; at < content->size(); at += kChunk) {
    // The minimum shortens the last chunk to what is left and keeps the read inside the contents.
    // Each call replaces the previous chunk in the reused message.
    chunk.set_chunk(content->data() + at, std::min(kChunk, content->size() - at));
    if (!writer->Write(chunk)) return Status(grpc::StatusCode::CANCELLED, "the client went away");
  }
  return Status::OK;
}

}  // namespace sandbox
