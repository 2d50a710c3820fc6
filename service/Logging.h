// The system's own log statements: every line goes through the SIP library's logger under the one
// subsystem "TUNL". Levels are the logger's numbers; 1 (alert) and 5 (notice) have no name of their
// own in the library's enumeration, so the system names all eight here.
//   OVT_LOG(ovt::LogLevel::Notice, "Tunnel host unique ID=" << uniqueId);
#pragma once

#include "resip/rutil/Logger.h"
#include "resip/rutil/Subsystem.h"

namespace ovt
{

namespace LogLevel
{
constexpr int Alert = 1;
constexpr int Crit = 2;
constexpr int Err = 3;
constexpr int Warning = 4;
constexpr int Notice = 5;
constexpr int Info = 6;
constexpr int Debug = 7;
constexpr int Stack = 8;
// The configured word "VERBOSE": above every level a statement uses.
constexpr int Verbose = 20;
}  // namespace LogLevel

// The process-wide subsystem "TUNL"; its own level stays unset so the global level decides.
resip::Subsystem& tunlSubsystem();

}  // namespace ovt

#define OVT_LOG(level_, message_) RESIP_LOG(level_, ::ovt::tunlSubsystem(), message_)
