// Parameters of URIs and header values (";name=value"), kept in the order they were written.
// Each known name has a class that says how its value reads; the `p_...` tags name them for
// `param()`, and an ExtensionParameter names any other one (for example "tnlid").
#pragma once

#include <memory>
#include <string_view>

#include "resip/rutil/Data.h"
#include "resip/sip/Message.h"

namespace resip
{

class Parameter
{
 public:
   explicit Parameter(const Data& name) : mName(name) {}
   // A parameter read from a message: its name as written there.
   explicit Parameter(std::string_view name) : mName(name.data(), name.size()) {}
   virtual ~Parameter() = default;

   const Data& getName() const { return mName; }
   virtual std::unique_ptr<Parameter> clone() const = 0;
   // Writes ";name" and, when it has one, "=value".
   EncodeStream& encode(EncodeStream& stream) const;

 protected:
   Parameter(const Parameter&) = default;
   virtual void encodeValue(EncodeStream& stream) const = 0;

 private:
   Data mName;
};

// A parameter with a text value (tag, received, user, transport, maddr, and every unknown name).
class DataParameter : public Parameter
{
 public:
   typedef Data Type;
   explicit DataParameter(const Data& name) : Parameter(name) {}
   // `raw` is the text after '=' (possibly quoted); `hasValue` false for a bare ";name".
   DataParameter(std::string_view name, std::string_view raw, bool hasValue);

   Type& value() { mHasValue = true; return mValue; }
   const Type& value() const { return mValue; }
   std::unique_ptr<Parameter> clone() const override { return std::unique_ptr<Parameter>(new DataParameter(*this)); }

 protected:
   void encodeValue(EncodeStream& stream) const override;

 private:
   Data mValue;
   bool mQuoted = false;
   bool mHasValue = false;
};

// A parameter whose presence is its meaning (";lr"). A value some phones add ("lr=on") is kept.
class ExistsParameter : public Parameter
{
 public:
   typedef bool Type;
   explicit ExistsParameter(const Data& name) : Parameter(name) {}
   ExistsParameter(std::string_view name, std::string_view raw) : Parameter(name), mRaw(raw.data(), raw.size()) {}

   Type& value() { return mExists; }
   const Type& value() const { return mExists; }
   std::unique_ptr<Parameter> clone() const override { return std::unique_ptr<Parameter>(new ExistsParameter(*this)); }

 protected:
   void encodeValue(EncodeStream& stream) const override;

 private:
   bool mExists = true;
   Data mRaw;
};

// ";rport" (empty, as a request asks for it) or ";rport=5062" (as a server fills it in).
class RportParameter : public Parameter
{
 public:
   typedef RportParameter Type;
   explicit RportParameter(const Data& name) : Parameter(name) {}
   RportParameter(std::string_view name, std::string_view raw, bool hasValue);

   Type& value() { return *this; }
   const Type& value() const { return *this; }
   int& port() { mHasValue = true; return mPort; }
   int port() const { return mPort; }
   bool hasValue() const { return mHasValue; }
   std::unique_ptr<Parameter> clone() const override { return std::unique_ptr<Parameter>(new RportParameter(*this)); }

 protected:
   void encodeValue(EncodeStream& stream) const override;

 private:
   int mPort = 0;
   bool mHasValue = false;
};

// Names a parameter and the class its value is read through.
template <class ParameterClass>
class ParamTag
{
 public:
   typedef ParameterClass Class;
   typedef typename ParameterClass::Type Type;
   explicit ParamTag(const char* name) : mName(name) {}
   const Data& getName() const { return mName; }

 private:
   Data mName;
};

// A parameter the library has no name for, read as text: ExtensionParameter("tnlid").
class ExtensionParameter : public ParamTag<DataParameter>
{
 public:
   explicit ExtensionParameter(const Data& name) : ParamTag<DataParameter>(name.c_str()) {}
};

class BranchParameter;

extern const ParamTag<DataParameter> p_tag;
extern const ParamTag<DataParameter> p_received;
extern const ParamTag<DataParameter> p_user;
extern const ParamTag<DataParameter> p_transport;
extern const ParamTag<DataParameter> p_maddr;
extern const ParamTag<DataParameter> p_ttl;
extern const ParamTag<DataParameter> p_expires;
extern const ParamTag<DataParameter> p_q;
extern const ParamTag<ExistsParameter> p_lr;
extern const ParamTag<RportParameter> p_rport;
extern const ParamTag<BranchParameter> p_branch;

}  // namespace resip
