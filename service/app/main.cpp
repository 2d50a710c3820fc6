// Process entry of the session border controller: `tarvok-sbc [-c] <configuration file>`.
#include <memory>
#include <stdexcept>

#include "service/app/Application.h"

namespace
{
// This build carries no bridge implementation: every configured bridge is refused, so start-up
// reports each one and ends with exit code 1.
std::unique_ptr<ovt::ManagedBridge> refuseBridge(const ovt::ConfigSection&)
{
   throw std::runtime_error("bridges are not available in this build");
}
}  // namespace

int main(int argc, char** argv) { return ovt::runProcess(argc, argv, refuseBridge); }
