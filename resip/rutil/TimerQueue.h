// The transaction layer's timers (RFC 3261 section 17 names them), kept in one queue ordered by
// when they fire on the library's clock. Nothing runs by itself: the stack asks for the due
// timers on every process() and for the time till the next one when it builds its select set.
// A timer names its transaction by key and serial, so a timer of a transaction that has ended
// (or whose key was reused by a new one) finds nothing to act on and is ignored.
#pragma once

#include <cstdint>
#include <queue>
#include <vector>

#include "resip/rutil/Data.h"

namespace resip
{

// The RFC 3261 base intervals in milliseconds. They are process-wide settings, as in the library
// they stand in for; tests shorten them to reach the long timers quickly.
class Timer
{
 public:
   static std::uint64_t T1;    // round-trip estimate: 500
   static std::uint64_t T2;    // longest retransmission interval of non-INVITE and final responses: 4000
   static std::uint64_t T4;    // longest time a message stays in the network: 5000
   static std::uint64_t TD;    // Timer D: 32000
   static std::uint64_t T100;  // server INVITE waits this long for the user before its 100 Trying: 80
   static std::uint64_t TC;    // a client INVITE may ring this long before the stack cancels it: 180000
   // A server transaction whose request the user never answers is dropped after this long.
   static std::uint64_t TS;    // 180000
};

class TransactionTimer
{
 public:
   enum Type
   {
      TimerA,       // client INVITE retransmission
      TimerB,       // client INVITE gives up
      TimerD,       // client INVITE absorbs final retransmissions
      TimerE,       // client non-INVITE retransmission
      TimerF,       // client non-INVITE gives up
      TimerK,       // client non-INVITE absorbs final retransmissions
      TimerG,       // server INVITE retransmits its final response
      TimerH,       // server INVITE waits for the ACK
      TimerI,       // server INVITE absorbs ACK retransmissions
      TimerJ,       // server non-INVITE absorbs request retransmissions
      TimerL,       // server INVITE after a 2xx absorbs INVITE retransmissions
      TimerM,       // client INVITE after a 2xx passes further 2xx up
      TimerTrying,  // server INVITE sends 100 Trying when the user has not answered
      TimerC,       // client INVITE has rung too long and is cancelled
      TimerCancel,  // client INVITE cancelled and still without a final response
      TimerStale    // server transaction whose request was never answered
   };

   TransactionTimer(std::uint64_t whenMs, Type type, const Data& key, std::uint64_t serial, std::uint64_t durationMs)
      : mWhen(whenMs), mType(type), mKey(key), mSerial(serial), mDuration(durationMs)
   {
   }

   std::uint64_t getWhen() const { return mWhen; }
   Type getType() const { return mType; }
   const Data& getKey() const { return mKey; }
   std::uint64_t getSerial() const { return mSerial; }
   // The interval this timer waited, which doubling retransmission timers build on.
   std::uint64_t getDuration() const { return mDuration; }

   static const char* toName(Type type);

 private:
   std::uint64_t mWhen;
   Type mType;
   Data mKey;
   std::uint64_t mSerial;
   std::uint64_t mDuration;
};

class TimerQueue
{
 public:
   void add(TransactionTimer::Type type, const Data& key, std::uint64_t serial, std::uint64_t durationMs);
   // The timers due at the given time, earliest first, removed from the queue.
   std::vector<TransactionTimer> popDue(std::uint64_t nowMs);
   // Milliseconds until the next timer fires (0 when one is due); the given ceiling when none waits.
   std::uint64_t msTillNextTimer(std::uint64_t nowMs, std::uint64_t ceilingMs) const;
   std::size_t size() const { return mTimers.size(); }
   bool empty() const { return mTimers.empty(); }

 private:
   struct LaterFirst
   {
      bool operator()(const TransactionTimer& left, const TransactionTimer& right) const
      {
         return left.getWhen() > right.getWhen();
      }
   };
   std::priority_queue<TransactionTimer, std::vector<TransactionTimer>, LaterFirst> mTimers;
};

}  // namespace resip
