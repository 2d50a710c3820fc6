// The two parts the test endpoint can play. Both run the same select loop over the SipStack; a
// UAS answers calls (180, then 200 after the ring time; 200 to BYE; 200 and 487 to CANCEL), a UAC
// places one call and acknowledges, hangs up or cancels it.
#pragma once

#include <memory>

#include "resip/stack/SipStack.h"

#include "PeerOptions.h"

namespace resip
{
class SipMessage;
}

namespace sipstack_peer
{

class Role
{
 public:
   Role(const Options& options, resip::SipStack& stack) : mOptions(options), mStack(stack) {}
   virtual ~Role() = default;

   // Runs the select loop until the role is done (plus the linger time) or the duration ends.
   bool run();

 protected:
   virtual void start() {}
   virtual void onMessage(std::unique_ptr<resip::SipMessage> message) = 0;
   virtual void onPass() {}
   virtual bool done() const = 0;
   virtual bool succeeded() const = 0;
   // The role's own "key=value" figures for the RESULT line.
   virtual void printFigures(std::ostream& out) const = 0;

   const Options& mOptions;
   resip::SipStack& mStack;

 private:
   void printLine(const char* tag) const;
};

std::unique_ptr<Role> makeRole(const Options& options, resip::SipStack& stack);

}  // namespace sipstack_peer
