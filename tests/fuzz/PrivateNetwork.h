// A fuzz target that binds the bridge's own SIP port, and whose transport joins the SIP multicast
// group on every interface, runs in a network namespace of its own: loopback alone, up. Nothing it
// does can then reach another host, and targets run side by side (libFuzzer's -fork and -jobs) each
// have their own port 5070.
#pragma once

namespace fuzz
{

// Once, while the process has one thread (from LLVMFuzzerInitialize). Exits with a message and the
// status 77 (a skipped test) when the system lets it make no namespace: the target must never run
// on the host's own network.
void enterPrivateNetwork();

}  // namespace fuzz
