// Stored files: upload in one message, information, and downloads streamed as a metadata frame
// followed by chunks of 1 MiB.

#include <openssl/evp.h>

#include "service.h"

namespace sandbox {

namespace {

using grpc::Status;

constexpr size_t kChunk = 1 << 20;

std::string md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

std::string extensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = name.substr(dot + 1);
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext;
}

}  // namespace

Status Sandbox::UploadFile(grpc::ServerContext* ctx, const pb::File::UploadReq* req,
                           pb::File::Id* out) {
  return serve(ctx, "UploadFile", Need::kSession, [&](Call& c) {
    const std::string& name = req->file_name();
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
      return invalid("file_name", "a file name without directories is needed");
    if (req->content().size() > static_cast<size_t>(c.store.config.max_file_size()))
      return fail(grpc::StatusCode::RESOURCE_EXHAUSTED, "manager.file.too_large",
                  "the file is larger than the manager accepts",
                  {{"max_file_size", std::to_string(c.store.config.max_file_size())}});
    const auto& allowed = c.store.config.supported_file_extensions();
    if (!allowed.empty() &&
        std::find(allowed.begin(), allowed.end(), extensionOf(name)) == allowed.end())
      return invalid("file_name", "files of this kind are not accepted");
    StoredFile f{c.store.newId("file"), name, req->content(), md5Hex(req->content())};
    out->set_id(f.id);
    c.note = "uploaded file " + name + " (" + std::to_string(f.content.size()) + " bytes)";
    c.fields["file_id"] = f.id;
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
    out->set_file_path("/var/lib/zorv-manager/files/" + f->id + "/" + f->name);
    return Status::OK;
  });
}

Status Sandbox::DownloadFile(grpc::ServerContext* ctx, const pb::File::DownloadReq* req,
                             grpc::ServerWriter<pb::File>* writer) {
  // The file is copied under the store's lock and streamed after it is released, so that a
  // slow reader holds up no other call. There are no thumbnails: `compressed` gets the original.
  StoredFile copy;
  Status st = serve(
      ctx, "DownloadFile", Need::kSession,
      [&](Call& c) {
        const StoredFile* f = c.store.file(req->file_id());
        if (f == nullptr) return notFound("file", "id", req->file_id());
        copy = *f;
        return Status::OK;
      },
      req->access_token());
  if (!st.ok()) return st;
  pb::File meta;
  meta.mutable_metadata()->set_file_name(copy.name);
  meta.mutable_metadata()->set_md5(copy.md5);
  if (!writer->Write(meta)) return Status(grpc::StatusCode::CANCELLED, "the client went away");
  for (size_t at = 0; at < copy.content.size(); at += kChunk) {
    pb::File chunk;
    chunk.set_chunk(copy.content.substr(at, kChunk));
    if (!writer->Write(chunk)) return Status(grpc::StatusCode::CANCELLED, "the client went away");
  }
  return Status::OK;
}

}  // namespace sandbox
