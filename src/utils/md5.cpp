/*
 * Computes MD5 digests in pieces, either directly or on a worker thread. BackgroundMd5::add feeds
 * a bounded queue that work() empties into the digest; one mutex guards the queue and flags, and
 * one condition variable serves every wait.
 */
#include "utils/md5.h"

#include <utility>

namespace util {

Md5Digest::Md5Digest() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
  EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr);
}

void Md5Digest::add(std::string_view data) {
  EVP_DigestUpdate(ctx_.get(), data.data(), data.size());
}

std::string Md5Digest::hex() {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // Finalizing ends the context's computation, hence the single call.
  EVP_DigestFinal_ex(ctx_.get(), sum, &n);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(kDigits[sum[i] >> 4]);
    out.push_back(kDigits[sum[i] & 0xf]);
  }
  return out;
}

BackgroundMd5::BackgroundMd5() : worker_([this] { work(); }) {}

// The worker leaves only when the queue is empty, so chunks still waiting are hashed before join
// returns.
BackgroundMd5::~BackgroundMd5() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void BackgroundMd5::add(std::string chunk) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return waiting_.size() < kWaiting; });
  waiting_.push_back(std::move(chunk));
  changed_.notify_all();
}

std::string BackgroundMd5::hex() {
  std::unique_lock lock(mu_);
  // An empty queue is not enough: the last chunk may still be in the digest, which the worker
  // updates without the lock.
  changed_.wait(lock, [this] { return waiting_.empty() && !hashing_; });
  return digest_.hex();
}

void BackgroundMd5::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    std::string chunk = std::move(waiting_.front());
    waiting_.pop_front();
    hashing_ = true;
    changed_.notify_all();
    lock.unlock();
    digest_.add(chunk);
    // Releases the chunk's memory before waiting for the lock.
    chunk = std::string();
    lock.lock();
    hashing_ = false;
    changed_.notify_all();
  }
}

}  // namespace util
