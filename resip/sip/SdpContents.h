// An SDP body (RFC 4566). A body that is parsed but never changed goes out byte for byte; one
// reached through the mutable session() is written anew, with CRLF line ends, in the order
//    v o s i u e p c b t(r) z k a  then per medium:  m i c b k a
// Lines this model does not name (and every attribute) are kept in order within their section.
#pragma once

#include <list>
#include <string_view>
#include <utility>
#include <vector>

#include "resip/sip/Contents.h"

namespace resip
{

// "a=key" and "a=key:value" lines in written order.
class AttributeHelper
{
 public:
   bool exists(const Data& key) const;
   std::list<Data> getValues(const Data& key) const;
   void addAttribute(const Data& key, const Data& value = Data::Empty);
   void addAttribute(Data&& key, Data&& value);
   void clearAttribute(const Data& key);
   void encode(EncodeStream& stream) const;

 private:
   struct Attribute
   {
      Data key;
      Data value;
      bool hasValue;
   };
   std::vector<Attribute> mAttributes;
};

class SdpContents : public Contents
{
 public:
   typedef enum
   {
      IP4 = 1,
      IP6
   } AddrType;

   class Session
   {
    public:
      class Origin
      {
       public:
         Origin() = default;
         Data& user() { return mUser; }
         const Data& user() const { return mUser; }
         Data& sessionId() { return mSessionId; }
         const Data& sessionId() const { return mSessionId; }
         Data& version() { return mVersion; }
         const Data& version() const { return mVersion; }
         AddrType getAddressType() const { return mAddrType; }
         const Data& getAddress() const { return mAddress; }
         void setAddress(const Data& host, AddrType type = IP4);
         void parse(std::string_view text);
         void encode(EncodeStream& stream) const;

       private:
         Data mUser{"-"};
         Data mSessionId{"0"};
         Data mVersion{"0"};
         AddrType mAddrType = IP4;
         Data mAddress;
      };

      class Connection
      {
       public:
         Connection() = default;
         Connection(AddrType type, const Data& address, unsigned long ttl = 0);
         AddrType getAddressType() const { return mAddrType; }
         const Data& getAddress() const { return mAddress; }
         void setAddress(const Data& host, AddrType type = IP4);
         unsigned long ttl() const { return mTtl; }
         unsigned long& ttl() { return mTtl; }
         void parse(std::string_view text);
         void encode(EncodeStream& stream) const;

       private:
         AddrType mAddrType = IP4;
         Data mAddress;
         unsigned long mTtl = 0;
         unsigned long mNumberOfAddresses = 0;  // the "/n" of a multicast range, 0 when absent
      };

      class Medium
      {
       public:
         Medium() = default;
         Medium(const Data& name, unsigned long port, unsigned long multicast, const Data& protocol);
         Medium(const Medium& other);
         Medium& operator=(const Medium& other);

         const Data& name() const { return mName; }
         unsigned long port() const { return mPort; }
         void setPort(int port) { mPort = static_cast<unsigned long>(port); }
         // The m= line's port count (its "/n"); 1 when it names one port.
         unsigned long multicast() const { return mMulticast; }
         void setMulticast(unsigned long count) { mMulticast = count; }
         const Data& protocol() const { return mProtocol; }
         std::list<Data>& getFormats() { return mFormats; }
         const std::list<Data>& getFormats() const { return mFormats; }
         void addFormat(const Data& format) { mFormats.push_back(format); }
         Data& information() { return mInformation; }
         const Data& information() const { return mInformation; }

         // This medium's own c= lines.
         std::list<Connection>& getMediumConnections() { return mConnections; }
         const std::list<Connection>& getMediumConnections() const { return mConnections; }
         // Its own c= lines, or the session's c= line when it has none (and the session has one).
         std::list<Connection> getConnections() const;
         void addConnection(const Connection& connection) { mConnections.push_back(connection); }

         bool exists(const Data& key) const { return mAttributes.exists(key); }
         std::list<Data> getValues(const Data& key) const { return mAttributes.getValues(key); }
         void addAttribute(const Data& key, const Data& value = Data::Empty) { mAttributes.addAttribute(key, value); }
         void clearAttribute(const Data& key) { mAttributes.clearAttribute(key); }

         void encode(EncodeStream& stream) const;

       private:
         friend class Session;
         friend class SdpContents;
         void copyFields(const Medium& other);

         Session* mSession = nullptr;
         Data mName;
         unsigned long mPort = 0;
         unsigned long mMulticast = 1;
         Data mProtocol;
         std::list<Data> mFormats;
         Data mInformation;
         std::list<Connection> mConnections;
         std::vector<Data> mBandwidths;  // b= values
         Data mEncryption;               // k= value
         AttributeHelper mAttributes;
         std::vector<Data> mOtherLines;  // whole lines of kinds not named above
      };

      Session() = default;
      Session(const Session& other);
      Session& operator=(const Session& other);

      int version() const { return mVersion; }
      Origin& origin() { return mOrigin; }
      const Origin& origin() const { return mOrigin; }
      Data& name() { return mName; }
      const Data& name() const { return mName; }
      Data& information() { return mInformation; }
      const Data& information() const { return mInformation; }
      // The session-level c= line; written only when it has an address.
      Connection& connection() { return mConnection; }
      const Connection& connection() const { return mConnection; }
      bool isConnection() const { return !mConnection.getAddress().empty(); }

      std::list<Medium>& media() { return mMedia; }
      const std::list<Medium>& media() const { return mMedia; }
      void addMedium(const Medium& medium);

      bool exists(const Data& key) const { return mAttributes.exists(key); }
      std::list<Data> getValues(const Data& key) const { return mAttributes.getValues(key); }
      void addAttribute(const Data& key, const Data& value = Data::Empty) { mAttributes.addAttribute(key, value); }
      void clearAttribute(const Data& key) { mAttributes.clearAttribute(key); }

      void encode(EncodeStream& stream) const;

    private:
      friend class SdpContents;
      struct Time
      {
         Data value;                  // "start stop"
         std::vector<Data> repeats;   // its r= values
      };

      void adoptMedia();

      int mVersion = 0;
      Origin mOrigin;
      Data mName{"-"};
      Data mInformation;
      Data mUri;
      std::vector<Data> mEmails;
      std::vector<Data> mPhones;
      Connection mConnection;
      std::vector<Data> mBandwidths;
      std::vector<Time> mTimes;
      Data mTimezones;
      Data mEncryption;
      AttributeHelper mAttributes;
      std::vector<Data> mOtherLines;
      std::list<Medium> mMedia;
   };

   SdpContents();
   // Parses `body`; throws ParseException when it is not SDP.
   SdpContents(Data body, const Mime& type);

   static const Mime& getStaticType();

   // The mutable form marks the body as changed, so encoding writes it anew.
   Session& session();
   const Session& session() const { return mSession; }
   bool isModified() const { return mModified; }

   Contents* clone() const override { return new SdpContents(*this); }
   Data getBodyData() const override;

 private:
   void parse(const Data& body);

   Session mSession;
   Data mRaw;
   bool mModified = false;
};

}  // namespace resip
