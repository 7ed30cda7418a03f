#pragma once

// MD5 digests of data that arrives in pieces, by OpenSSL's EVP interface.

#include <openssl/evp.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace util {

// An incremental MD5 digest.
class Md5Digest {
 public:
  Md5Digest();
  void add(std::string_view data);
  // The digest of everything added, as 32 lower-case hexadecimal digits. Call it once.
  std::string hex();

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// An MD5 digest computed on a thread of its own, so that hashing one chunk overlaps receiving
// and writing the next: on its own thread a transfer runs at the speed of the digest. Chunks are
// hashed in the order given; at most kWaiting of them wait, so memory stays bounded whatever the
// size of the whole.
class BackgroundMd5 {
 public:
  BackgroundMd5();
  ~BackgroundMd5();
  BackgroundMd5(const BackgroundMd5&) = delete;
  BackgroundMd5& operator=(const BackgroundMd5&) = delete;

  // Queues `chunk`, waiting while kWaiting chunks are queued already.
  void add(std::string chunk);

  // The digest of every chunk added, once all of them are hashed.
  std::string hex();

 private:
  static constexpr size_t kWaiting = 4;

  void work();

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> waiting_;
  bool hashing_ = false;
  bool closing_ = false;
  Md5Digest digest_;
  std::thread worker_;  // last: starts once everything it uses exists
};

}  // namespace util
