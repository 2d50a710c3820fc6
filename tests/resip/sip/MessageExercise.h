// Reads and changes everything the bridge may read or change in a message, through both const and
// mutable paths. Shared by the seeded mutation test and the fuzz targets: on hostile input a library
// exception is an acceptable answer; a crash or any other exception is not.
#pragma once

#include <memory>

#include "resip/sip/Helper.h"
#include "resip/sip/SdpContents.h"
#include "resip/sip/SipMessage.h"

namespace sipmsgtest
{

template <class Read>
void attempt(Read read)
{
   try
   {
      read();
   }
   catch (const resip::BaseException&)
   {
   }
}

inline void exercise(resip::SipMessage& message)
{
   const resip::SipMessage& view = message;
   attempt([&] { view.getTransactionId(); });
   attempt([&] { view.header(resip::h_From).param(resip::p_tag); });
   attempt([&] { view.header(resip::h_To).exists(resip::p_tag); });
   attempt([&] { view.header(resip::h_CSeq).sequence(); });
   attempt([&] { view.header(resip::h_CallId).value(); });
   attempt([&] { view.header(resip::h_Contacts).empty(); });
   attempt([&] { view.header(resip::h_ReferTo).uri(); });
   attempt([&] {
      if (auto* body = dynamic_cast<resip::SdpContents*>(view.getContents()))
      {
         body->session().connection().setAddress("192.168.1.2");
      }
   });
   attempt([&] { message.header(resip::h_Vias); });
   attempt([&] { message.header(resip::h_Routes); });
   attempt([&] { message.header(resip::h_RecordRoutes); });
   // Changes only what is there: a header added to a message at the line limit would push it over.
   attempt([&] {
      if (view.exists(resip::h_MaxForwards))
      {
         message.header(resip::h_MaxForwards).value()--;
      }
   });
   attempt([&] { resip::Helper::processStrictRoute(message); });
   attempt([&] {
      if (message.isRequest())
      {
         std::unique_ptr<resip::SipMessage>(resip::Helper::makeResponse(view, 486));
      }
   });
   message.brief();
}

}  // namespace sipmsgtest
