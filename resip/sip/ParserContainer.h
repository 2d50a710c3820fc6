// The parsed values of one header, in message order. A single-valued header (From, CSeq, ...)
// is a container of one. Values are held in a list, so references to them stay valid while
// others are pushed or popped.
#pragma once

#include <list>
#include <memory>
#include <string_view>
#include <utility>

#include "resip/sip/Message.h"

namespace resip
{

class ParserContainerBase
{
 public:
   virtual ~ParserContainerBase() = default;
   virtual std::unique_ptr<ParserContainerBase> clone() const = 0;
   virtual bool empty() const = 0;
   // One "name: value" line per value.
   virtual void encode(std::string_view headerName, EncodeStream& stream) const = 0;
};

template <class T>
class ParserContainer : public ParserContainerBase
{
 public:
   typedef typename std::list<T>::iterator iterator;
   typedef typename std::list<T>::const_iterator const_iterator;

   std::unique_ptr<ParserContainerBase> clone() const override
   {
      return std::unique_ptr<ParserContainerBase>(new ParserContainer<T>(*this));
   }
   bool empty() const override { return mValues.empty(); }
   std::size_t size() const { return mValues.size(); }

   T& front() { return mValues.front(); }
   const T& front() const { return mValues.front(); }
   T& back() { return mValues.back(); }
   const T& back() const { return mValues.back(); }
   void push_front(const T& value) { mValues.push_front(value); }
   void push_back(const T& value) { mValues.push_back(value); }
   void push_back(T&& value) { mValues.push_back(std::move(value)); }
   template <class... Args>
   T& emplace_back(Args&&... args)
   {
      return mValues.emplace_back(std::forward<Args>(args)...);
   }
   void pop_front() { mValues.pop_front(); }
   void pop_back() { mValues.pop_back(); }
   void clear() { mValues.clear(); }

   iterator begin() { return mValues.begin(); }
   iterator end() { return mValues.end(); }
   const_iterator begin() const { return mValues.begin(); }
   const_iterator end() const { return mValues.end(); }
   iterator erase(iterator position) { return mValues.erase(position); }
   iterator insert(iterator position, const T& value) { return mValues.insert(position, value); }

   void encode(std::string_view headerName, EncodeStream& stream) const override
   {
      for (const T& value : mValues)
      {
         stream << headerName << ": ";
         value.encode(stream);
         stream << "\r\n";
      }
   }

 private:
   std::list<T> mValues;
};

}  // namespace resip
