// The headers the message model knows by type, their names (long and compact) and the tags that
// name them to SipMessage::header(): h_Vias, h_From, h_CSeq, ... Every other header is kept as
// text, in order, and written back as received.
#pragma once

#include <string_view>

#include "resip/sip/HeaderValues.h"
#include "resip/sip/NameAddr.h"
#include "resip/sip/ParserContainer.h"
#include "resip/sip/Via.h"

namespace resip
{

namespace Headers
{
enum Type
{
   UNKNOWN = -1,
   Via,
   From,
   To,
   CallID,
   CSeq,
   MaxForwards,
   Route,
   RecordRoute,
   Contact,
   ReferTo,
   Warning,
   ContentType,
   ContentLength,
   MAX_HEADERS
};

// Long or compact name, without case; UNKNOWN for any other.
Type getType(std::string_view name);
const Data& getHeaderName(Type type);
// Whether a header line may carry several comma-separated values.
bool isCommaSeparated(Type type);
}  // namespace Headers

// A header with one value; header() gives the value itself.
template <class Category, Headers::Type Kind>
struct SingleHeader
{
   typedef Category Value;
   typedef Category Type;
   static constexpr Headers::Type kind = Kind;
};

// A header with a list of values; header() gives the ParserContainer.
template <class Category, Headers::Type Kind>
struct MultiHeader
{
   typedef Category Value;
   typedef ParserContainer<Category> Type;
   static constexpr Headers::Type kind = Kind;
};

struct RequestLineType
{
};
struct StatusLineType
{
};

typedef MultiHeader<Via, Headers::Via> H_Vias;
typedef SingleHeader<NameAddr, Headers::From> H_From;
typedef SingleHeader<NameAddr, Headers::To> H_To;
typedef SingleHeader<CallId, Headers::CallID> H_CallId;
typedef SingleHeader<CSeqCategory, Headers::CSeq> H_CSeq;
typedef SingleHeader<UInt32Category, Headers::MaxForwards> H_MaxForwards;
typedef MultiHeader<NameAddr, Headers::Route> H_Routes;
typedef MultiHeader<NameAddr, Headers::RecordRoute> H_RecordRoutes;
typedef MultiHeader<NameAddr, Headers::Contact> H_Contacts;
typedef SingleHeader<NameAddr, Headers::ReferTo> H_ReferTo;
typedef MultiHeader<WarningCategory, Headers::Warning> H_Warnings;
typedef SingleHeader<Mime, Headers::ContentType> H_ContentType;

inline const H_Vias h_Vias{};
inline const H_From h_From{};
inline const H_To h_To{};
inline const H_CallId h_CallId{};
inline const H_CallId h_CallID{};
inline const H_CSeq h_CSeq{};
inline const H_MaxForwards h_MaxForwards{};
inline const H_Routes h_Routes{};
inline const H_RecordRoutes h_RecordRoutes{};
inline const H_Contacts h_Contacts{};
inline const H_ReferTo h_ReferTo{};
inline const H_Warnings h_Warnings{};
inline const H_ContentType h_ContentType{};
inline const RequestLineType h_RequestLine{};
inline const StatusLineType h_StatusLine{};

}  // namespace resip
