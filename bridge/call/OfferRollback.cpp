// A refused offer inside a call. RFC 3261 §14.1: when a re-INVITE (or an UPDATE) fails, the session
// goes on as it was before that request. The session keeps the call's media as they stood when the
// offer was accepted and puts them back when a failure answers it: addresses, loopback partners, the
// streams the offer added or dropped, and the stored INVITE that a lost tunnel's BYE is built from.
#include <algorithm>

#include "bridge/call/CallSession.h"
#include "service/Logging.h"

namespace ovt
{

void CallSession::keepForRollback(const resip::Data& tid)
{
   rollback.reset();
   // The call's first offer has nothing to go back to: its failure ends the session.
   if (!lastInvite && !dialogConfirmed)
   {
      return;
   }
   rollback = std::make_unique<Rollback>();
   rollback->tid = tid;
   for (const std::shared_ptr<RtpMediumConnection>& connection : media)
   {
      rollback->media.emplace_back(connection, *connection);
   }
}

void CallSession::rollBack()
{
   const std::unique_ptr<Rollback> saved = std::move(rollback);
   const auto keptBefore = [&saved](const std::shared_ptr<RtpMediumConnection>& connection) {
      return std::any_of(saved->media.begin(), saved->media.end(),
                         [&connection](const auto& entry) { return entry.first == connection; });
   };
   for (const std::shared_ptr<RtpMediumConnection>& connection : media)
   {
      if (!keptBefore(connection))
      {
         relay->unregisterMedia(connection);
      }
   }
   media.clear();
   for (const auto& [connection, before] : saved->media)
   {
      if (connection->localKey() != before.localKey())
      {
         relay->resetMapping(connection, before.getLocalIp(), before.getLocalPort());
      }
      relay->restoreAddresses(*connection, before);
      // A stream the refused offer dropped is registered again, one it revived is declined again.
      if (connection->getSocket() == nullptr && before.getSocket() != nullptr)
      {
         relay->registerLocalMedia(connection, callId);
      }
      else if (connection->getSocket() != nullptr && before.getSocket() == nullptr)
      {
         relay->unregisterMedia(connection);
      }
      media.push_back(connection);
   }
   if (saved->lastInvite)
   {
      lastInvite = std::move(saved->lastInvite);
   }
   state = Idle;
   OVT_LOG(LogLevel::Debug, "Call session " << callId << " is back to its media before the refused offer");
}

}  // namespace ovt
