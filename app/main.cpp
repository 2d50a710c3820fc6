// Process entry of the session border controller: `tarvok-sbc [-c] <configuration file>`.
#include "bridge/Bridge.h"
#include "app/Application.h"

int main(int argc, char** argv) { return ovt::runProcess(argc, argv, ovt::makeBridgeFactory<ovt::Bridge>()); }
