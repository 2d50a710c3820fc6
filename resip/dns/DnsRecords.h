// The record types a DNS result carries. Each keeps the owner name it was found under and its
// value; the stub builds them from an answer in answer order. Only A and SRV are ever looked up;
// the other three exist because a result sink must accept them.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <iosfwd>

#include "resip/rutil/Data.h"

namespace resip
{

class DnsHostRecord
{
 public:
   DnsHostRecord(const Data& name, const in_addr& address) : mName(name), mAddress(address) {}

   const Data& name() const { return mName; }
   // Network byte order.
   const in_addr& addr() const { return mAddress; }
   // Dotted decimal text.
   Data host() const;

 private:
   Data mName;
   in_addr mAddress;
};

class DnsSrvRecord
{
 public:
   DnsSrvRecord(const Data& name, int priority, int weight, int port, const Data& target)
      : mName(name), mPriority(priority), mWeight(weight), mPort(port), mTarget(target)
   {
   }

   const Data& name() const { return mName; }
   int priority() const { return mPriority; }
   int weight() const { return mWeight; }
   int port() const { return mPort; }
   const Data& target() const { return mTarget; }

 private:
   Data mName;
   int mPriority;
   int mWeight;
   int mPort;
   Data mTarget;
};

class DnsAAAARecord
{
 public:
   DnsAAAARecord(const Data& name, const in6_addr& address) : mName(name), mAddress(address) {}

   const Data& name() const { return mName; }
   const in6_addr& v6Address() const { return mAddress; }

 private:
   Data mName;
   in6_addr mAddress;
};

class DnsCnameRecord
{
 public:
   DnsCnameRecord(const Data& name, const Data& cname) : mName(name), mCname(cname) {}

   const Data& name() const { return mName; }
   const Data& cname() const { return mCname; }

 private:
   Data mName;
   Data mCname;
};

class DnsNaptrRecord
{
 public:
   DnsNaptrRecord(const Data& name, int order, int preference, const Data& flags, const Data& service,
                  const Data& replacement)
      : mName(name), mOrder(order), mPreference(preference), mFlags(flags), mService(service),
        mReplacement(replacement)
   {
   }

   const Data& name() const { return mName; }
   int order() const { return mOrder; }
   int preference() const { return mPreference; }
   const Data& flags() const { return mFlags; }
   const Data& service() const { return mService; }
   const Data& replacement() const { return mReplacement; }

 private:
   Data mName;
   int mOrder;
   int mPreference;
   Data mFlags;
   Data mService;
   Data mReplacement;
};

std::ostream& operator<<(std::ostream& stream, const DnsHostRecord& record);
std::ostream& operator<<(std::ostream& stream, const DnsSrvRecord& record);
std::ostream& operator<<(std::ostream& stream, const DnsAAAARecord& record);
std::ostream& operator<<(std::ostream& stream, const DnsCnameRecord& record);
std::ostream& operator<<(std::ostream& stream, const DnsNaptrRecord& record);

}  // namespace resip
