/*
 * Couples this process to another through a named shared-memory block and a pair of named events.
 * A sender copies bytes into the block and sets its send event. The other side's thread waits on
 * the matching receive event and hands OnReceive to the user-interface thread through the poster.
 * The event and memory names are built from the component name plus role suffixes until they are
 * set by hand.
 */
#include "host/components/mem_couple.h"

#include <algorithm>
#include <cstring>

namespace ph {

TMemCouple::TMemCouple(plat::UiPoster poster) : poster_(std::move(poster)) { SetName(""); }

TMemCouple::~TMemCouple() { Close(); }

void TMemCouple::SetName(const std::string& name) {
  prevName_ = name_;
  name_ = name;
  // The memory name follows the component name only while it still holds its derived value, so a
  // name set by hand stays.
  if (MemHandleName.empty() || MemHandleName == prevName_ + "MH") MemHandleName = name_ + "MH";
  SetClient(client_);
}

void TMemCouple::SetClient(bool client) {
  if (client != client_) prevName_ = name_;
  const char* recvNow = client_ ? "SC" : "CS";
  const char* sendNow = client_ ? "CS" : "SC";
  // Roles swap the suffixes: with name "A", a server receives on "ACS" and sends on "ASC", and a
  // client does the reverse.
  if (RecvEventName.empty() || RecvEventName == prevName_ + recvNow) RecvEventName = name_ + (client ? "SC" : "CS");
  if (SendEventName.empty() || SendEventName == prevName_ + sendNow) SendEventName = name_ + (client ? "CS" : "SC");
  client_ = client;
}

void TMemCouple::Loaded() {
  if (Active && !thread_ && !map_ && !recv_) Open();
}

void TMemCouple::Open() {
  if (Active || thread_ || recv_ || map_ || send_) Close();
  if (!RecvEventName.empty()) {
    recv_ = plat::NamedEvent::open(RecvEventName);
    // Without a receive event there is nothing to wait for: no thread.
    if (recv_) {
      recv_->reset();
      handOver_ = plat::HandOver::create(poster_);
      thread_ = std::make_unique<TWaitEvent2Thread>(*recv_, kPollMs, handOver_, [this] { deliver(); });
      if (Tag == kInfiniteWaitTag) thread_->setInfinite();
      thread_->Start();
    }
  }
  if (!MemHandleName.empty()) {
    // A block another process made first is mapped at its maker's size.
    map_ = plat::SharedMemory::openWhole(MemHandleName, std::size_t(std::max(BufferSize, 0)));
  }
  Active = true;
}

void TMemCouple::deliver() {
  // A copy: the handler may replace OnReceive while it runs.
  auto handler = OnReceive;
  if (handler) handler(*this);
}

void TMemCouple::Close() {
  // The thread is stopped and joined first, because it waits on recv_ and posts through handOver_.
  if (thread_) {
    thread_->Terminate();
    thread_->WaitFor();
    thread_.reset();
  }
  handOver_.reset();
  map_.reset();
  recv_.reset();
  send_.reset();
  Active = false;
}

void TMemCouple::Send() {
  if (SendEventName.empty()) return;
  if (!send_) send_ = plat::NamedEvent::open(SendEventName);
  if (send_) send_->set();
}

int TMemCouple::SendBuf(const void* bytes, int count) {
  if (!map_) return 0;
  std::size_t n = count > 0 ? std::size_t(count) : 0;
  // Capped three ways: 100 bytes with BufferSize 64 and a 4096-byte block copy 64.
  n = std::min({n, std::size_t(std::max(BufferSize, 0)), map_->size()});
  if (n > 0) std::memcpy(map_->data(), bytes, n);
  Send();
  return int(n);
}

}  // namespace ph
