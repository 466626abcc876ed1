/*
 * Tears sessions down in order and keeps the table that says which connection owns which session.
 * Create and Take stamp the entry with a fresh generation number and give it to the caller; Owns
 * and Release compare it, so a connection displaced by a reconnect can tell and cannot release its
 * successor's hold. Methods that take sessions out of the table hand the pointers to the caller,
 * so that the slow freeing happens outside Lock.
 */
#include "server/ServerSession.h"

#include <stdexcept>

#include "platform/crypto/Crypto.h"

namespace kiri::server {

TServerSession::TServerSession(std::uint32_t id) : Id(id) {}

// The order matters: Cursors may borrow results that belong to Statements, so its entries go
// first, and both go before the engine session they work on.
TServerSession::~TServerSession() {
  TMutexLock work(Work);
  Cursors.Clear();
  Statements.Clear();
  FreeEngineSession(Engine);
  // Written through volatile, since the compiler could drop plain writes to a string about to be
  // destroyed.
  volatile char* p = Secret.data();
  for (std::size_t i = 0; i < Secret.size(); ++i) p[i] = 0;
}

// An empty own secret matches nothing, not even an empty given one.
bool TSessionTable::SecretMatches(std::string_view own, std::string_view given) {
  return !own.empty() && crypto::EqualConstantTime(own, given);
}

std::shared_ptr<TServerSession> TSessionTable::Create(std::uint64_t& generation) {
  std::string random;
  TMutexLock lock(Lock);
  for (;;) {
    if (!crypto::RandomBytes(4, random)) throw std::runtime_error("no random bytes for a session id");
    std::uint32_t id = 0;
    // Lowest byte first: bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513. Without the unsigned char step a
    // byte from 0x80 up could be sign-extended and set all the higher bits.
    for (int i = 0; i < 4; ++i) id |= static_cast<std::uint32_t>(static_cast<unsigned char>(random[i])) << (8 * i);
    // The test and the insertion share one lock, so two connections cannot get the same id.
    if (id == 0 || Entries.count(id) > 0) continue;
    TEntry& entry = Entries[id];
    entry.Session = std::make_shared<TServerSession>(id);
    // Numbers start at 1, so a real owner is never mistaken for 0, which means none.
    entry.Owner = generation = NextGeneration++;
    entry.LastUsed = Clock::now();
    return entry.Session;
  }
}

std::shared_ptr<TServerSession> TSessionTable::Take(std::uint32_t id, std::string_view secret,
                                                    std::uint64_t& generation) {
  TMutexLock lock(Lock);
  auto it = Entries.find(id);
  if (it == Entries.end() || !it->second.LoggedIn || !SecretMatches(it->second.Secret, secret)) return nullptr;
  // If the old connection holds generation 5 and this gives 6, Owns with 5 turns false and a late
  // Release with 5 changes nothing.
  it->second.Owner = generation = NextGeneration++;
  it->second.LastUsed = Clock::now();
  return it->second.Session;
}

bool TSessionTable::Owns(std::uint32_t id, std::uint64_t generation) const {
  TMutexLock lock(Lock);
  auto it = Entries.find(id);
  return it != Entries.end() && it->second.Owner == generation;
}

void TSessionTable::Release(std::uint32_t id, std::uint64_t generation) {
  TMutexLock lock(Lock);
  auto it = Entries.find(id);
  if (it != Entries.end() && it->second.Owner == generation) it->second.Owner = 0;
}

void TSessionTable::Touch(std::uint32_t id) {
  TMutexLock lock(Lock);
  auto it = Entries.find(id);
  if (it != Entries.end()) it->second.LastUsed = Clock::now();
}

// The entry keeps its own copy, so Take can check a reconnect without waiting for the session's
// Work.
void TSessionTable::SetLoggedIn(std::uint32_t id, std::string_view secret) {
  TMutexLock lock(Lock);
  auto it = Entries.find(id);
  if (it == Entries.end()) return;
  it->second.LoggedIn = true;
  it->second.Secret.assign(secret);
}

std::shared_ptr<TServerSession> TSessionTable::Remove(std::uint32_t id) {
  TMutexLock lock(Lock);
  auto it = Entries.find(id);
  if (it == Entries.end()) return nullptr;
  std::shared_ptr<TServerSession> session = std::move(it->second.Session);
  Entries.erase(it);
  return session;
}

std::vector<std::shared_ptr<TServerSession>> TSessionTable::TakeExpired(std::chrono::seconds idle) {
  std::vector<std::shared_ptr<TServerSession>> out;
  // Read before waiting for the lock; a session touched meanwhile has a later LastUsed, so its
  // idle time is negative and it stays.
  const Clock::time_point now = Clock::now();
  TMutexLock lock(Lock);
  for (auto it = Entries.begin(); it != Entries.end();) {
    // A session with an owner is kept however long it is idle; one without goes as soon as the
    // limit is reached exactly.
    if (it->second.Owner == 0 && now - it->second.LastUsed >= idle) {
      out.push_back(std::move(it->second.Session));
      it = Entries.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::vector<std::shared_ptr<TServerSession>> TSessionTable::TakeAll() {
  std::vector<std::shared_ptr<TServerSession>> out;
  TMutexLock lock(Lock);
  // Takes owned sessions too, so the connections must have ended before.
  for (auto& entry : Entries) out.push_back(std::move(entry.second.Session));
  Entries.clear();
  return out;
}

std::size_t TSessionTable::Count() const {
  TMutexLock lock(Lock);
  return Entries.size();
}

}  // namespace kiri::server
