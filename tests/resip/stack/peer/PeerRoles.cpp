/*
 * Implements the endpoint's two roles and the loop they share. Role::run calls start once, then on
 * each pass lets the stack do its socket and timer work, hands each received SipMessage to
 * onMessage, calls onPass for the role's own timers, and checks done to begin the linger period
 * before the RESULT line. UasRole keeps ringing INVITEs by transaction id and unacknowledged 200s
 * by Call-ID; UacRole keeps its one call in flags and the first final status.
 */
#include "PeerRoles.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <random>

#include "resip/sip/Helper.h"
#include "resip/sip/SipMessage.h"

namespace sipstack_peer
{

namespace
{
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
const int kSanitized = 1;
#else
const int kSanitized = 0;
#endif

// The second field of /proc/self/statm is resident pages; with 4096-byte pages, 1000 pages give
// 4000 kB. If the file cannot be read both stay 0 and 0 is returned.
long residentKilobytes()
{
   std::ifstream statm("/proc/self/statm");
   long sizePages = 0;
   long residentPages = 0;
   statm >> sizePages >> residentPages;
   return residentPages * (sysconf(_SC_PAGESIZE) / 1024);
}

// Sixteen hex digits from one 64-bit draw; the buffer holds them plus the terminating null.
resip::Data randomToken()
{
   static std::mt19937_64 generator{std::random_device{}()};
   char text[17];
   std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(generator()));
   return resip::Data(text);
}

void respond(resip::SipStack& stack, const resip::SipMessage& request, int code)
{
   std::unique_ptr<resip::SipMessage> response(resip::Helper::makeResponse(request, code));
   stack.send(std::move(response));
}

int statusOf(const resip::SipMessage& response) { return response.header(resip::h_StatusLine).statusCode(); }

// Answers every call; counts what crossed the stack so the tests can check it.
class UasRole : public Role
{
 public:
   using Role::Role;

 protected:
   // Responses are ignored. The ACK erases its Call-ID, which stops retransmitAnswers resending
   // that call's 200; other methods, such as OPTIONS, get a plain 200.
   void onMessage(std::unique_ptr<resip::SipMessage> message) override
   {
      if (!message->isRequest())
      {
         return;
      }
      switch (message->method())
      {
         case resip::INVITE: onInvite(std::move(message)); break;
         case resip::ACK:
            ++mAcks;
            mUnacknowledged.erase(callIdOf(*message));
            break;
         case resip::CANCEL: onCancel(*message); break;
         case resip::BYE:
            respond(mStack, *message, 200);
            ++mByes;
            break;
         default: respond(mStack, *message, 200); break;
      }
   }

   // Answers each ringing INVITE whose time has passed; with a negative ring time none ever is, so
   // calls stay at 180 until cancelled.
   void onPass() override
   {
      const auto now = Clock::now();
      for (auto pending = mRinging.begin(); pending != mRinging.end();)
      {
         if (mOptions.ringMs < 0 || pending->second.answerAt > now)
         {
            ++pending;
            continue;
         }
         answer(*pending->second.invite);
         pending = mRinging.erase(pending);
      }
      retransmitAnswers(now);
   }

   // With calls of 0 the role is never done and runs for the whole duration; otherwise each BYE or
   // counted CANCEL ends one call.
   bool done() const override { return mOptions.calls > 0 && mByes + mCancels >= mOptions.calls; }
   bool succeeded() const override { return mRepeatedInvites == 0 && (mOptions.calls == 0 || done()); }

   void printFigures(std::ostream& out) const override
   {
      out << " invites=" << mInvites << " repeated_invites=" << mRepeatedInvites << " acks=" << mAcks
          << " byes=" << mByes << " cancels=" << mCancels;
   }

 private:
   struct Ringing
   {
      std::unique_ptr<resip::SipMessage> invite;
      Clock::time_point answerAt;
   };

   // Repeats are detected only against INVITEs still ringing; with a ring time of 0 nothing is
   // stored and each INVITE is answered at once.
   void onInvite(std::unique_ptr<resip::SipMessage> invite)
   {
      ++mInvites;
      const resip::Data& tid = invite->getTransactionId();
      if (mRinging.count(tid) != 0)
      {
         ++mRepeatedInvites;
         return;
      }
      respond(mStack, *invite, 180);
      if (mOptions.ringMs == 0)
      {
         answer(*invite);
         return;
      }
      const auto answerAt = Clock::now() + std::chrono::milliseconds(mOptions.ringMs);
      mRinging[tid] = Ringing{std::move(invite), answerAt};
   }

   // The CANCEL always gets a 200; the 487 and the count follow only when a ringing INVITE is
   // found under the CANCEL's transaction id, so a CANCEL after the 200 changes no counter.
   void onCancel(const resip::SipMessage& cancel)
   {
      respond(mStack, cancel, 200);
      const auto ringing = mRinging.find(cancel.getTransactionId());
      if (ringing != mRinging.end())
      {
         respond(mStack, *ringing->second.invite, 487);
         mRinging.erase(ringing);
         ++mCancels;
      }
   }

   // A UAS core retransmits its 2xx until the ACK comes (RFC 3261 13.3.1.4); the stack does not.
   struct Unacknowledged
   {
      std::unique_ptr<resip::SipMessage> ok;
      Clock::time_point resendAt;
      Clock::duration interval;
      Clock::time_point giveUpAt;
   };

   static resip::Data callIdOf(const resip::SipMessage& message)
   {
      return message.header(resip::h_CallId).value();
   }

   // The 200 is sent by reference so the role keeps it for resends: the first one T1 later, giving
   // up after 64 T1, which is 32 s with a T1 of 500 ms.
   void answer(const resip::SipMessage& invite)
   {
      std::unique_ptr<resip::SipMessage> ok(resip::Helper::makeResponse(invite, 200));
      mStack.send(*ok);
      const auto t1 = std::chrono::milliseconds(mOptions.t1Ms);
      const auto now = Clock::now();
      mUnacknowledged[callIdOf(invite)] = Unacknowledged{std::move(ok), now + t1, t1, now + 64 * t1};
   }

   // The interval doubles up to T2 of 8 T1: with T1 at 500 ms the 200 goes out at 0, 500, 1500,
   // 3500 and 7500 ms, then every 4000 ms, each rounded up to the next pass.
   void retransmitAnswers(Clock::time_point now)
   {
      const auto t2 = std::chrono::milliseconds(8 * mOptions.t1Ms);
      for (auto waiting = mUnacknowledged.begin(); waiting != mUnacknowledged.end();)
      {
         Unacknowledged& answer = waiting->second;
         if (now >= answer.giveUpAt)
         {
            waiting = mUnacknowledged.erase(waiting);
            continue;
         }
         if (now >= answer.resendAt)
         {
            mStack.send(*answer.ok);
            answer.interval = std::min<Clock::duration>(2 * answer.interval, t2);
            answer.resendAt = now + answer.interval;
         }
         ++waiting;
      }
   }

   std::map<resip::Data, Ringing> mRinging;
   std::map<resip::Data, Unacknowledged> mUnacknowledged;
   long mInvites = 0;
   long mRepeatedInvites = 0;
   long mAcks = 0;
   long mByes = 0;
   long mCancels = 0;
};

// Places one call to the target and ends it: BYE after a 2xx, or the stack's ACK after a failure.
class UacRole : public Role
{
 public:
   using Role::Role;

 protected:
   // The INVITE's transaction id is kept because cancelling goes through the stack by that id;
   // with cancel "now" the cancel is asked for right after the INVITE is handed over.
   void start() override
   {
      mTarget = resip::Uri(resip::Data("sip:service@") + mOptions.target.c_str());
      mFrom.uri() = resip::Uri("sip:peer@127.0.0.1");
      mFrom.param(resip::p_tag) = randomToken();
      mTo.uri() = mTarget;
      mCallId = randomToken() + "@sipstack-peer";
      std::unique_ptr<resip::SipMessage> invite = makeRequest(resip::INVITE, mTarget, mTo, 1);
      mInviteTid = invite->getTransactionId();
      mStack.send(std::move(invite));
      if (mOptions.cancel == "now")
      {
         cancel();
      }
   }

   // Provisionals of the INVITE are counted and may trigger the single cancel; the first final
   // status is kept, and each 2xx, retransmissions included, is acknowledged.
   void onMessage(std::unique_ptr<resip::SipMessage> message) override
   {
      if (!message->isResponse())
      {
         return;
      }
      const int code = statusOf(*message);
      const resip::MethodTypes method = message->header(resip::h_CSeq).method();
      if (method == resip::BYE && code >= 200)
      {
         mByeAnswered = true;
         return;
      }
      if (method != resip::INVITE)
      {
         return;
      }
      if (code < 200)
      {
         ++mProvisionals;
         if (mOptions.cancel == "provisional")
         {
            cancel();
         }
         return;
      }
      if (mFinal == 0)
      {
         mFinal = code;
      }
      if (code < 300)
      {
         acknowledge(*message);
      }
   }

   // A failure ends the call at once; a 2xx ends it only when the BYE has its final answer. With
   // expect 487 and cancel "provisional", a 487 makes both true.
   bool done() const override { return mFinal != 0 && (mFinal >= 300 || mByeAnswered); }
   bool succeeded() const override { return mFinal == mOptions.expectFinal && (mFinal >= 300 || mByeAnswered); }

   void printFigures(std::ostream& out) const override
   {
      out << " final=" << mFinal << " provisionals=" << mProvisionals << " bye_answered=" << mByeAnswered;
   }

 private:
   std::unique_ptr<resip::SipMessage> makeRequest(resip::MethodTypes method, const resip::Uri& requestUri,
                                                  const resip::NameAddr& to, unsigned int sequence) const
   {
      auto request = std::make_unique<resip::SipMessage>();
      request->header(resip::h_RequestLine) = resip::RequestLine(method);
      request->header(resip::h_RequestLine).uri() = requestUri;
      request->header(resip::h_Vias).push_back(resip::Via());
      request->header(resip::h_From) = mFrom;
      request->header(resip::h_To) = to;
      request->header(resip::h_CallId).value() = mCallId;
      request->header(resip::h_CSeq).sequence() = sequence;
      request->header(resip::h_CSeq).method() = method;
      request->header(resip::h_MaxForwards).value() = 70;
      resip::NameAddr contact;
      contact.uri().user() = "peer";
      request->header(resip::h_Contacts).push_back(contact);
      return request;
   }

   // ACK for the 2xx (every retransmission of it gets one), then the BYE once.
   void acknowledge(const resip::SipMessage& ok)
   {
      // Requests go to the 2xx's Contact when it has one, otherwise to the target; the To, with
      // the callee's tag, is copied from the 2xx.
      const resip::Uri remote =
         ok.exists(resip::h_Contacts) && !ok.header(resip::h_Contacts).empty()
            ? ok.header(resip::h_Contacts).front().uri()
            : mTarget;
      const resip::NameAddr& to = ok.header(resip::h_To);
      mStack.send(makeRequest(resip::ACK, remote, to, 1));
      if (!mByeSent)
      {
         mByeSent = true;
         mStack.send(makeRequest(resip::BYE, remote, to, 2));
      }
   }

   // Guarded so that cancel "now" followed by provisionals still asks for only one cancellation.
   void cancel()
   {
      if (!mCancelled)
      {
         mCancelled = true;
         mStack.cancelClientInviteTransaction(mInviteTid);
      }
   }

   resip::Uri mTarget;
   resip::NameAddr mFrom;
   resip::NameAddr mTo;
   resip::Data mCallId;
   resip::Data mInviteTid;
   int mFinal = 0;
   int mProvisionals = 0;
   bool mCancelled = false;
   bool mByeSent = false;
   bool mByeAnswered = false;
};
}  // namespace

bool Role::run()
{
   start();
   const auto end = Clock::now() + std::chrono::seconds(mOptions.durationS);
   auto nextStats = Clock::now() + std::chrono::seconds(1);
   bool finishing = false;
   auto finishAt = end;
   // Ends at the hard duration, or once the role is done and its linger time has passed.
   while (Clock::now() < end && !(finishing && Clock::now() >= finishAt))
   {
      resip::FdSet fdset;
      mStack.buildFdSet(fdset);
      // The wait is capped at 20 ms so onPass timers and the stats clock are checked often even
      // when the stack has nothing scheduled.
      fdset.selectMilliSeconds(std::min(mStack.getTimeTillNextProcessMS(20), 20u));
      mStack.process(fdset);
      while (resip::Message* received = mStack.receiveAny())
      {
         std::unique_ptr<resip::Message> owned(received);
         if (auto* sip = dynamic_cast<resip::SipMessage*>(owned.get()))
         {
            // Ownership moves to the SipMessage pointer; other message kinds stay in owned and are
            // deleted at the end of the iteration.
            owned.release();
            onMessage(std::unique_ptr<resip::SipMessage>(sip));
         }
      }
      onPass();
      if (!finishing && done())
      {
         finishing = true;
         // With a linger of 0 finishAt is now, so the loop ends at its next check; the linger
         // never runs past the duration.
         finishAt = std::min(end, Clock::now() + std::chrono::milliseconds(mOptions.lingerMs));
      }
      if (mOptions.stats && Clock::now() >= nextStats)
      {
         // Adding a second rather than resetting from now keeps the STAT lines on a steady
         // cadence.
         nextStats += std::chrono::seconds(1);
         printLine("STAT");
      }
   }
   printLine("RESULT");
   return succeeded();
}

void Role::printLine(const char* tag) const
{
   std::cout << tag << " ok=" << (succeeded() ? 1 : 0);
   printFigures(std::cout);
   std::cout << " server_tx=" << mStack.serverTransactionCount() << " client_tx=" << mStack.clientTransactionCount()
             << " rss_kb=" << residentKilobytes() << " sanitized=" << kSanitized << std::endl;
}

// Any mode but uac gives the UAS; parseOptions has already limited the mode to these two.
std::unique_ptr<Role> makeRole(const Options& options, resip::SipStack& stack)
{
   if (options.mode == "uac")
   {
      return std::make_unique<UacRole>(options, stack);
   }
   return std::make_unique<UasRole>(options, stack);
}

}  // namespace sipstack_peer
