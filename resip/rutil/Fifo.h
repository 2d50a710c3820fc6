// A thread-safe queue of owned messages. add() takes ownership; getNext() hands it back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace resip
{

template <class Msg>
class Fifo
{
 public:
   Fifo() = default;
   Fifo(const Fifo&) = delete;
   Fifo& operator=(const Fifo&) = delete;

   void add(Msg* message) { add(std::unique_ptr<Msg>(message)); }

   void add(std::unique_ptr<Msg> message)
   {
      {
         std::lock_guard<std::mutex> lock(mMutex);
         mMessages.push_back(std::move(message));
      }
      mCondition.notify_one();
   }

   // Waits for a message; the caller owns it.
   Msg* getNext()
   {
      std::unique_lock<std::mutex> lock(mMutex);
      mCondition.wait(lock, [this] { return !mMessages.empty(); });
      return popFront();
   }

   // Waits at most the given time; null when nothing came.
   Msg* getNext(int milliseconds)
   {
      std::unique_lock<std::mutex> lock(mMutex);
      if (!mCondition.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !mMessages.empty(); }))
      {
         return nullptr;
      }
      return popFront();
   }

   bool messageAvailable() const
   {
      std::lock_guard<std::mutex> lock(mMutex);
      return !mMessages.empty();
   }

   std::size_t size() const
   {
      std::lock_guard<std::mutex> lock(mMutex);
      return mMessages.size();
   }

   bool empty() const { return !messageAvailable(); }

 private:
   Msg* popFront()
   {
      Msg* message = mMessages.front().release();
      mMessages.pop_front();
      return message;
   }

   mutable std::mutex mMutex;
   std::condition_variable mCondition;
   std::deque<std::unique_ptr<Msg>> mMessages;
};

}  // namespace resip
